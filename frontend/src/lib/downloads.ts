// The page's view of download tasks, built from snapshots and download events.
import type { PageEvents, ResourceKind, TaskSnapshot, TaskStatus } from '../api/bridge';
import { stamp } from './clock';

/** How a task was started, so that a retry can issue the same command again. */
export type TaskOrigin = { kind: 'game' } | { kind: ResourceKind; title: string; downurl: string };

export interface TaskView {
  task_id: string;
  status: TaskStatus;
  downloaded: number;
  total: number;
  speed: number;
  error: string | null;
  /** What the back end says the task is ("mod", "map", "game") and its name; empty when unknown. */
  kind?: string;
  title?: string;
  /** Why starting it again was refused (the resource is there already): no retry is offered then. */
  refused?: string;
  origin?: TaskOrigin;
  /**
   * When (a clock stamp) the page learned that the task completed. An installed list asked for
   * later already shows what the task installed, or that it was removed since.
   */
  completedAt?: number;
}

export type Tasks = readonly TaskView[];

const FINAL: readonly TaskStatus[] = ['completed', 'failed', 'canceled'];
const KNOWN: readonly TaskStatus[] = ['pending', 'downloading', 'extracting', ...FINAL];

export const STATUS_LABEL: Record<TaskStatus, string> = {
  pending: '等待中',
  downloading: '下载中',
  extracting: '解压中',
  completed: '已完成',
  failed: '失败',
  // A cancel keeps the partial file, and continuing resumes from it.
  canceled: '已暂停',
};

export const GAME_TASK_ID = 'game_install';

export function isFinal(status: TaskStatus): boolean {
  return FINAL.includes(status);
}

export function isActive(status: TaskStatus): boolean {
  return !isFinal(status);
}

/** A refused format or a resource that is there already fails the same way again: no retry then. */
export function canRetry(task: TaskView): boolean {
  if (task.status !== 'failed' && task.status !== 'canceled') return false;
  if (task.refused || refusalMessage(task.error) !== null) return false;
  return originOf(task) !== undefined;
}

/** The game archive can always be started again; resources only when we know their command. */
export function originOf(task: TaskView): TaskOrigin | undefined {
  if (task.origin) return task.origin;
  return task.task_id === GAME_TASK_ID ? { kind: 'game' } : undefined;
}

/** The back end marks a download refused for its file's format with this prefix. */
const REFUSAL_MARKER = 'REJECT:';

/** The failure text of a format refusal with this message. */
export function formatRefusal(message: string): string {
  return REFUSAL_MARKER + message;
}

/** The message of a format refusal, trimmed; null for any other failure text. */
export function refusalMessage(error: string | null | undefined): string | null {
  return error?.startsWith(REFUSAL_MARKER) ? error.slice(REFUSAL_MARKER.length).trim() : null;
}

/** A task's error as the user reads it: a refused format loses its internal marker. */
export function taskErrorText(error: string | null | undefined): string {
  if (!error) return '';
  return refusalMessage(error) ?? error;
}

/** Resource kind of a task: what the back end named, else what its id tells. */
export function kindOf(task: TaskView): ResourceKind | 'game' | null {
  if (task.kind === 'mod' || task.kind === 'map' || task.kind === 'game') return task.kind;
  return task.origin?.kind ?? taskKind(task.task_id);
}

/** Resource kind from a task id ("mod_…", "map_…"), "game" for the archive. */
export function taskKind(taskId: string): ResourceKind | 'game' | null {
  if (taskId === GAME_TASK_ID) return 'game';
  if (taskId.startsWith('mod_')) return 'mod';
  if (taskId.startsWith('map_')) return 'map';
  return null;
}

/** Fraction done, or null when the size is unknown (indeterminate bar). */
export function fractionDone(task: TaskView): number | null {
  if (task.status === 'completed') return 1;
  if (task.total > 0) return Math.min(1, task.downloaded / task.total);
  return null;
}

/**
 * What a progress bar shows: the indeterminate bar moves only while the task runs and its size
 * is unknown (or it unpacks); an ended task of unknown size shows a still, empty bar.
 */
export function barFraction(task: TaskView): number | null {
  if (task.status === 'extracting') return null;
  const fraction = fractionDone(task);
  if (fraction === null && isFinal(task.status)) return 0;
  return fraction;
}

function num(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : 0;
}

function status(v: unknown): TaskStatus | null {
  return typeof v === 'string' && (KNOWN as readonly string[]).includes(v) ? (v as TaskStatus) : null;
}

function replace(tasks: Tasks, index: number, next: TaskView): Tasks {
  if (index < 0) return [...tasks, next];
  const copy = tasks.slice();
  copy[index] = next;
  return copy;
}

function text(v: unknown): string | undefined {
  return typeof v === 'string' && v ? v : undefined;
}

/** The names an event or snapshot carries, over what the page knew. */
function named(task: TaskView, e: { kind?: unknown; title?: unknown }): TaskView {
  const kind = text(e.kind) ?? task.kind;
  const title = text(e.title) ?? task.title;
  return kind === task.kind && title === task.title ? task : { ...task, kind, title };
}

function blank(task_id: string): TaskView {
  return { task_id, status: 'pending', downloaded: 0, total: 0, speed: 0, error: null };
}

/**
 * Takes the back end's list as the truth, keeping what only the page knows (origins, completion
 * stamps). `askedAt` is the stamp taken when the list was asked for: a task that completed before
 * the page heard of it completed no later than that.
 */
export function fromSnapshots(tasks: Tasks, snapshots: readonly TaskSnapshot[], askedAt = stamp()): Tasks {
  const known = new Map(tasks.map((t) => [t.task_id, t]));
  const seen = new Set<string>();
  const next: TaskView[] = [];
  for (const s of snapshots) {
    if (!s || typeof s.task_id !== 'string' || seen.has(s.task_id)) continue;
    seen.add(s.task_id);
    const prev = known.get(s.task_id);
    const now = status(s.status) ?? 'pending';
    next.push({
      task_id: s.task_id,
      status: now,
      downloaded: num(s.downloaded),
      total: num(s.total),
      speed: num(s.speed),
      error: typeof s.error === 'string' && s.error ? s.error : null,
      kind: text(s.kind) ?? prev?.kind,
      title: text(s.title) ?? prev?.title,
      refused: now === prev?.status ? prev?.refused : undefined,
      origin: prev?.origin,
      completedAt: now !== 'completed' ? undefined : prev?.status === 'completed' ? prev.completedAt : askedAt,
    });
  }
  // Tasks submitted a moment ago may not be listed yet.
  for (const t of tasks) if (!seen.has(t.task_id) && isActive(t.status)) next.push(t);
  return next;
}

/** A command has just handed this task to the back end. */
export function submitted(tasks: Tasks, task_id: string, origin: TaskOrigin): Tasks {
  const i = tasks.findIndex((t) => t.task_id === task_id);
  const prev = i >= 0 ? tasks[i] : undefined;
  // Submitting a running task again only updates it in place.
  if (prev && isActive(prev.status)) return replace(tasks, i, { ...prev, origin });
  const title = origin.kind === 'game' ? prev?.title : origin.title;
  return replace(tasks, i, { ...blank(task_id), kind: origin.kind, title, origin });
}

/** Starting a task again was refused with this text; the row says why instead of offering a retry. */
export function refusedAgain(tasks: Tasks, task_id: string, refusal: string): Tasks {
  const i = tasks.findIndex((t) => t.task_id === task_id);
  return i < 0 ? tasks : replace(tasks, i, { ...tasks[i], refused: refusal });
}

export function applyProgress(tasks: Tasks, e: PageEvents['kel:download:progress']): Tasks {
  if (typeof e.task_id !== 'string') return tasks;
  const i = tasks.findIndex((t) => t.task_id === e.task_id);
  const prev = named(i >= 0 ? tasks[i] : blank(e.task_id), e);
  // A late report must not revive a task that has already ended.
  if (isFinal(prev.status)) return tasks;
  return replace(tasks, i, {
    ...prev,
    status: prev.status === 'pending' ? 'downloading' : prev.status,
    downloaded: num(e.downloaded),
    total: num(e.total),
    speed: num(e.speed),
  });
}

export function applyStatus(tasks: Tasks, e: PageEvents['kel:download:status'], at = stamp()): Tasks {
  const next = status(e.status);
  if (typeof e.task_id !== 'string' || !next) return tasks;
  const i = tasks.findIndex((t) => t.task_id === e.task_id);
  let task = named(i >= 0 ? tasks[i] : blank(e.task_id), e);
  // A task that ended and now downloads again is a new submission: start from zero.
  if (isFinal(task.status) && isActive(next)) task = { ...blank(task.task_id), kind: task.kind, title: task.title, origin: task.origin };
  const completedAt = next !== 'completed' ? undefined : task.status === 'completed' ? task.completedAt : at;
  task = { ...task, status: next, error: typeof e.error === 'string' && e.error ? e.error : null, completedAt };
  if (next === 'completed' && task.total > 0) task.downloaded = task.total;
  if (next !== 'downloading') task.speed = 0;
  return replace(tasks, i, task);
}
