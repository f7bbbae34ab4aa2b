// The installed view's entries: what each mod or map is and where it came from, with
// update checks, updates and installs from a file on disk.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api, errorText, type InstalledDetail, type ResourceKind, type ResourceOrigin } from '../api/bridge';
import { IconDownload, IconExternal, IconFolder, IconMap, IconPackage, IconRetry, IconTrash } from '../components/icons';
import { isActive } from '../lib/downloads';
import { formatBytes } from '../lib/format';
import { afterNextFrame } from '../lib/schedule';
import { useStore } from '../lib/store';
import { installed, refreshDownloads, refreshInstalled, tasks, toast } from '../state';
import { arrangeInstalled, formatInstallDate, visibleRows, type InstalledSort, type RowRange } from '../lib/installed';
import '../styles/installed.css';

const KIND_LABEL: Record<ResourceKind, string> = { mod: '模组', map: '地图' };
const ORIGIN_LABEL: Record<ResourceOrigin, string> = { site: '资源站', file: '本地文件', manual: '手动放入' };
// Before the rows have been measured, as many as fill the window were they this short.
const SHORTEST_ROW_PX = 40;
const firstRows = () => Math.ceil(window.innerHeight / SHORTEST_ROW_PX);
// Rendered beyond each edge of the viewport, so that keyboard focus and a quick scroll find rows there.
const OVERSCAN_ROWS = 10;

/**
 * Which of `count` equal rows to render: those the scrolling content shows. The list's
 * padding stands for the rows left out, so it is as tall as the whole list would be.
 */
function useRowWindow(count: number) {
  const list = useRef<HTMLUListElement>(null);
  const pitch = useRef(0);
  const [range, setRange] = useState<RowRange>(() => ({ first: 0, end: firstRows() }));
  useLayoutEffect(() => {
    const ul = list.current;
    if (!ul) return;
    const scroller = ul.closest('.content') ?? document.documentElement;
    const update = () => {
      const row = ul.querySelector<HTMLElement>(':scope > li');
      if (row) pitch.current = row.getBoundingClientRect().height + (parseFloat(getComputedStyle(ul).rowGap) || 0);
      const view = scroller.getBoundingClientRect();
      const box = ul.getBoundingClientRect();
      const next = pitch.current
        ? visibleRows(count, pitch.current, view.top - box.top, Math.min(view.height, window.innerHeight), OVERSCAN_ROWS)
        : { first: 0, end: Math.min(count, firstRows()) };
      setRange((prev) => (prev.first === next.first && prev.end === next.end ? prev : next));
    };
    update();
    scroller.addEventListener('scroll', update, { passive: true });
    const resized = new ResizeObserver(update);
    resized.observe(scroller);
    return () => {
      scroller.removeEventListener('scroll', update);
      resized.disconnect();
    };
  }, [count]);
  const first = Math.min(range.first, count);
  const end = Math.min(Math.max(range.end, first), count);
  const padding = pitch.current ? { paddingTop: `${first * pitch.current}px`, paddingBottom: `${(count - end) * pitch.current}px` } : undefined;
  return { list, first, end, padding };
}

function Picture({ src, kind }: { src?: string; kind: ResourceKind }) {
  const [failed, setFailed] = useState(false);
  if (!src || failed)
    return <div class="installed-thumb is-empty" aria-hidden="true">{kind === 'mod' ? <IconPackage size={18} /> : <IconMap size={18} />}</div>;
  return (
    <div class="installed-thumb">
      {/* Loaded at once: WebKit keeps a lazy image of a list that is not scrolled pending, and its WebDriver then refuses every click. */}
      <img src={src} alt="" decoding="async" onError={() => setFailed(true)} />
    </div>
  );
}

// Resolves once the task has ended, as the download list sees it.
function taskEnded(taskId: string): Promise<void> {
  return new Promise((resolve) => {
    const ended = () => {
      const task = tasks.get().find((t) => t.task_id === taskId);
      return task !== undefined && !isActive(task.status);
    };
    if (ended()) return resolve();
    const stop = tasks.subscribe(() => {
      if (ended()) {
        stop();
        resolve();
      }
    });
  });
}

async function startUpdate(kind: ResourceKind, name: string): Promise<string | null> {
  try {
    const r = await api.update_resource(kind, name);
    if (r?.ok && r.task_id) {
      void refreshDownloads();
      return r.task_id;
    }
    toast(r?.error || `无法更新：${name}`, 'error');
  } catch (err) {
    toast(`无法更新：${errorText(err)}`, 'error');
  }
  return null;
}

// The details last read of each kind: the view shows them the moment it opens again (less
// what has been removed since) while it reads them anew.
const lastRead: Partial<Record<ResourceKind, InstalledDetail[]>> = {};
const readingAhead = new Set<ResourceKind>();

/**
 * Reads the details of a kind ahead of the view's first opening, once the frame in hand is
 * shown: with thousands of entries reading them takes most of the time the view has to open.
 */
export function readInstalledAhead(kind: ResourceKind): void {
  if (lastRead[kind] || readingAhead.has(kind)) return;
  readingAhead.add(kind);
  void afterNextFrame()
    .then(() => api.list_installed_details(kind))
    .then((list) => {
      if (!lastRead[kind] && Array.isArray(list)) lastRead[kind] = list;
    })
    .catch(() => {})  // the view reads them again when it opens, and tells of a failure then
    .finally(() => readingAhead.delete(kind));
}

export function InstalledDetails({ kind, onRemove }: { kind: ResourceKind; onRemove(name: string): void }) {
  const names = useStore(installed)[kind];
  const [read, setRead] = useState<{ kind: ResourceKind; list: InstalledDetail[] } | null>(null);
  const [filter, setFilter] = useState('');
  const [sort, setSort] = useState<InstalledSort>('name');
  const [checking, setChecking] = useState(false);
  const [updatingAll, setUpdatingAll] = useState(false);

  const details = useMemo(() => {
    if (read?.kind === kind) return read.list;
    const present = new Set(names);
    return (lastRead[kind] ?? []).filter((d) => present.has(d.name));
  }, [read, kind, names]);

  // Reads may overlap (a change of the installed list during one): only the newest counts.
  const reads = useRef(0);
  const load = async () => {
    const asked = kind;
    const ticket = ++reads.current;
    try {
      const answer = await api.list_installed_details(asked);
      if (ticket !== reads.current) return;
      const list = Array.isArray(answer) ? answer : [];
      lastRead[asked] = list;
      setRead({ kind: asked, list });
    } catch (err) {
      toast(`读取已安装${KIND_LABEL[kind]}失败：${errorText(err)}`, 'error');
    }
  };
  useEffect(() => void load(), [kind, names]);

  const shown = useMemo(() => arrangeInstalled(details, filter, sort), [details, filter, sort]);
  const rows = useRowWindow(shown.length);
  const withUpdates = details.filter((d) => d.update === 'available');

  const check = async () => {
    setChecking(true);
    try {
      const r = await api.check_resource_updates(kind);
      if (!r?.ok) toast(r?.error || '检查更新失败', 'error');
      else {
        const found = Object.values(r.results ?? {}).filter((v) => v.update === 'available').length;
        const unknown = Object.values(r.results ?? {}).filter((v) => v.update === 'unknown').length;
        toast(found ? `${found} 个${KIND_LABEL[kind]}有更新` : unknown ? `没有发现更新（${unknown} 个无法检查）` : '全部是最新版本');
      }
    } catch (err) {
      toast(`检查更新失败：${errorText(err)}`, 'error');
    }
    setChecking(false);
    await load();
  };

  const updateAll = async () => {
    setUpdatingAll(true);
    for (const detail of withUpdates) {
      const taskId = await startUpdate(kind, detail.name);
      if (taskId) await taskEnded(taskId);
    }
    setUpdatingAll(false);
    await refreshInstalled(kind);
  };

  const installFromFile = async () => {
    try {
      const r = await api.install_local_resource(kind);
      if (r?.ok && !r.canceled) await refreshInstalled(kind);
      else if (!r?.ok) toast(r?.error || '安装失败', 'error');
    } catch (err) {
      toast(`安装失败：${errorText(err)}`, 'error');
    }
  };

  return (
    <>
      <div class="installed-tools">
        <input
          type="search"
          class="input installed-filter"
          placeholder={`筛选${KIND_LABEL[kind]}名称`}
          aria-label={`筛选已安装的${KIND_LABEL[kind]}`}
          value={filter}
          onInput={(e) => setFilter((e.target as HTMLInputElement).value)}
        />
        <select class="input installed-sort" aria-label="排序" value={sort} onChange={(e) => setSort((e.target as HTMLSelectElement).value as InstalledSort)}>
          <option value="name">按名称</option>
          <option value="date">按安装日期</option>
          <option value="size">按大小</option>
        </select>
        <button type="button" class="btn btn-small btn-ghost" disabled={checking} onClick={() => void check()}>
          <IconRetry size={15} />
          {checking ? '正在检查…' : '检查更新'}
        </button>
        <button type="button" class="btn btn-small btn-ghost" disabled={updatingAll || withUpdates.length === 0} onClick={() => void updateAll()}>
          <IconDownload size={15} />
          {updatingAll ? '正在更新…' : '全部更新'}
        </button>
        <button type="button" class="btn btn-small btn-primary" onClick={() => void installFromFile()}>
          <IconFolder size={15} />
          从文件安装…
        </button>
      </div>
      {shown.length === 0 && details.length > 0 ? (
        <p class="muted small">没有名称包含「{filter}」的{KIND_LABEL[kind]}。</p>
      ) : (
        <ul class="installed-list installed-details" aria-label={`已安装的${KIND_LABEL[kind]}列表`} tabIndex={-1} ref={rows.list} style={rows.padding}>
          {shown.slice(rows.first, rows.end).map((d, i) => (
            <li key={d.name} class="installed-item installed-detail" data-origin={d.origin} aria-setsize={shown.length} aria-posinset={rows.first + i + 1}>
              <Picture src={d.img} kind={kind} />
              <div class="installed-text">
                <span class="installed-line" title={d.title && d.title !== d.name ? `${d.title}（${d.name}）` : d.title || d.name}>
                  <span class="installed-title">{d.title || d.name}</span>
                  {d.title && d.title !== d.name && <span class="installed-folder muted small">{d.name}</span>}
                </span>
                <span class="installed-meta muted small">
                  {formatBytes(d.size)}
                  {formatInstallDate(d.installed_at) && ` · ${formatInstallDate(d.installed_at)}`} · {ORIGIN_LABEL[d.origin] ?? d.origin}
                </span>
              </div>
              {d.update === 'available' && (
                <>
                  <span class="badge badge-update">有更新</span>
                  <button type="button" class="btn btn-small btn-primary" disabled={updatingAll} onClick={() => void startUpdate(kind, d.name)}>
                    更新
                  </button>
                </>
              )}
              {d.bbsurl && (
                <button
                  type="button"
                  class="btn btn-small btn-ghost btn-icon"
                  aria-label={`打开 ${d.title || d.name} 的发布页`}
                  title="打开发布页"
                  onClick={() => void api.open_url(d.bbsurl as string)}
                >
                  <IconExternal size={15} />
                </button>
              )}
              <button
                type="button"
                class="btn btn-small btn-ghost btn-icon btn-remove"
                aria-label={`移除 ${d.name}`}
                title="移到回收站"
                onClick={() => onRemove(d.name)}
              >
                <IconTrash size={15} />
              </button>
            </li>
          ))}
        </ul>
      )}
    </>
  );
}

