import { useRef } from 'preact/hooks';
import { api, errorText, type ResourceKind } from '../api/bridge';
import { ProgressBar } from '../components/Progress';
import { IconFolder, IconGame, IconInbox, IconMap, IconPackage, IconPlay, IconRetry, IconStop } from '../components/icons';
import { barFraction, canRetry, fractionDone, isActive, kindOf, STATUS_LABEL, taskErrorText, type TaskView } from '../lib/downloads';
import { useFocusKeeper } from '../lib/focus';
import { formatBytes, formatPercent, formatSpeed, formatTimeLeft } from '../lib/format';
import { useStore } from '../lib/store';
import { cancelDownload, clearFinished, cleared, resourceTab, retryDownload, route, taskTitle, tasks, toast } from '../state';

const KIND_LABEL: Record<string, string> = { mod: '模组', map: '地图', game: '游戏本体' };

function KindIcon({ kind }: { kind: string | null }) {
  if (kind === 'game') return <IconGame size={20} />;
  if (kind === 'map') return <IconMap size={20} />;
  return <IconPackage size={20} />;
}

async function openFolder(kind: ResourceKind): Promise<void> {
  const failed = `无法打开${KIND_LABEL[kind]}文件夹`;
  try {
    const r = await api.open_resource_folder(kind);
    if (!r?.ok) toast(r?.error || failed, 'error');
  } catch (err) {
    toast(`${failed}：${errorText(err)}`, 'error');
  }
}

function TaskRow({ task }: { task: TaskView }) {
  const fraction = fractionDone(task);
  const active = isActive(task.status);
  const left = task.status === 'downloading' ? formatTimeLeft(task.downloaded, task.total, task.speed) : null;
  const title = taskTitle(task);
  const kind = kindOf(task);
  // A paused task continues with the same download, which resumes from its partial file.
  const resumable = canRetry(task);
  return (
    <li class="card task" data-task={task.task_id} data-status={task.status} data-focus-key={task.task_id} tabIndex={-1}>
      <div class={`task-icon kind-${kind ?? 'other'}`} aria-hidden="true">
        <KindIcon kind={kind} />
      </div>
      <div class="task-main">
        <div class="task-head">
          <strong class="task-title" title={title}>{title}</strong>
          {kind && <span class="task-kind">{KIND_LABEL[kind]}</span>}
          <span class={`status-chip status-${task.status}`}>{STATUS_LABEL[task.status]}</span>
        </div>
        <ProgressBar
          fraction={barFraction(task)}
          label={`${title} 下载进度`}
          tone={task.status === 'failed' ? 'bad' : task.status === 'canceled' ? 'muted' : task.status === 'completed' ? 'ok' : undefined}
        />
        <div class="task-meta">
          <span>{task.total > 0 ? `${formatBytes(task.downloaded)} / ${formatBytes(task.total)}` : formatBytes(task.downloaded)}</span>
          {fraction !== null && <span>{formatPercent(fraction)}</span>}
          {task.status === 'downloading' && <span>{formatSpeed(task.speed)}</span>}
          {left && <span>剩余 {left}</span>}
          {task.status === 'downloading' && task.total === 0 && <span>大小未知</span>}
        </div>
        {task.status === 'failed' && task.error && <p class="note small note-bad">{taskErrorText(task.error)}</p>}
        {task.refused && <p class="note small note-muted">{task.refused}</p>}
      </div>
      <div class="task-actions">
        {active && task.status !== 'extracting' && (
          <button type="button" class="btn btn-ghost btn-small" onClick={() => void cancelDownload(task.task_id)} aria-label={`暂停 ${title}`}>
            <IconStop size={13} />
            暂停
          </button>
        )}
        {resumable && (
          <button
            type="button"
            class="btn btn-primary btn-small"
            onClick={() => void retryDownload(task)}
            aria-label={`${task.status === 'canceled' ? '继续' : '重试'} ${title}`}
          >
            {task.status === 'canceled' ? <IconPlay size={14} /> : <IconRetry size={15} />}
            {task.status === 'canceled' ? '继续' : '重试'}
          </button>
        )}
        {task.status === 'completed' && (kind === 'mod' || kind === 'map') && (
          <button type="button" class="btn btn-ghost btn-small" onClick={() => void openFolder(kind)} aria-label={`打开文件夹 ${title}`} title={`打开${KIND_LABEL[kind]}文件夹`}>
            <IconFolder size={15} />
            打开文件夹
          </button>
        )}
      </div>
    </li>
  );
}

export function DownloadsView() {
  // A paused row moves to the ended ones; focus follows it to its new button.
  const view = useRef<HTMLDivElement>(null);
  useFocusKeeper(view);
  const hidden = useStore(cleared);
  const list = useStore(tasks).filter((t) => !hidden.includes(t.task_id));
  const active = list.filter((t) => isActive(t.status));
  const done = list.filter((t) => !isActive(t.status));
  const completed = done.some((t) => t.status === 'completed');
  const browse = () => {
    resourceTab.set((tab) => ({ ...tab, mode: 'browse' }));
    route.set('resources');
  };
  return (
    <div class="view view-downloads" ref={view}>
      <div class="view-head">
        <h1>下载</h1>
        <p class="muted">{active.length > 0 ? `${active.length} 个任务进行中` : '没有进行中的任务'}</p>
        {completed && (
          <button type="button" class="btn btn-ghost btn-small view-head-action" onClick={clearFinished}>
            清除已完成
          </button>
        )}
      </div>
      {list.length === 0 ? (
        <div class="empty">
          <IconInbox size={40} />
          <p>暂无下载任务。安装游戏或在“模组与地图”中选择资源后，会在这里显示进度。</p>
          <button type="button" class="btn btn-primary" onClick={browse}>
            <IconPackage size={16} />
            浏览模组与地图
          </button>
        </div>
      ) : (
        <>
          {active.length > 0 && (
            <section aria-labelledby="dl-active">
              <h2 class="section-title" id="dl-active">进行中</h2>
              <ul class="task-list">{[...active].reverse().map((t) => <TaskRow key={t.task_id} task={t} />)}</ul>
            </section>
          )}
          {done.length > 0 && (
            <section aria-labelledby="dl-done">
              <h2 class="section-title" id="dl-done">已结束</h2>
              <ul class="task-list">{[...done].reverse().map((t) => <TaskRow key={t.task_id} task={t} />)}</ul>
            </section>
          )}
        </>
      )}
    </div>
  );
}
