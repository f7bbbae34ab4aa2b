import { ProgressBar } from '../components/Progress';
import { IconClose, IconGame, IconInbox, IconMap, IconPackage, IconRetry } from '../components/icons';
import { canRetry, taskErrorText, fractionDone, isActive, originOf, STATUS_LABEL, taskKind, type TaskView } from '../lib/downloads';
import { formatBytes, formatPercent, formatSpeed, formatTimeLeft } from '../lib/format';
import { useStore } from '../lib/store';
import { cancelDownload, retryDownload, taskTitle, tasks } from '../state';

function KindIcon({ task }: { task: TaskView }) {
  const origin = originOf(task);
  const kind = origin?.kind ?? taskKind(task.task_id);
  if (kind === 'game') return <IconGame size={20} />;
  if (kind === 'map') return <IconMap size={20} />;
  return <IconPackage size={20} />;
}

function TaskRow({ task }: { task: TaskView }) {
  const fraction = fractionDone(task);
  const active = isActive(task.status);
  const left = task.status === 'downloading' ? formatTimeLeft(task.downloaded, task.total, task.speed) : null;
  const title = taskTitle(task);
  return (
    <li class="card task" data-task={task.task_id} data-status={task.status}>
      <div class={`task-icon kind-${taskKind(task.task_id) ?? 'other'}`} aria-hidden="true">
        <KindIcon task={task} />
      </div>
      <div class="task-main">
        <div class="task-head">
          <strong class="task-title" title={title}>{title}</strong>
          <span class={`status-chip status-${task.status}`}>{STATUS_LABEL[task.status]}</span>
        </div>
        <ProgressBar
          fraction={task.status === 'extracting' ? null : fraction}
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
        {task.error && (task.status === 'failed' || task.status === 'canceled') && (
          <p class={`note small ${task.status === 'failed' ? 'note-bad' : 'note-muted'}`}>{taskErrorText(task.error)}</p>
        )}
      </div>
      <div class="task-actions">
        {active && task.status !== 'extracting' && (
          <button type="button" class="btn btn-ghost btn-small" onClick={() => void cancelDownload(task.task_id)} aria-label={`取消下载 ${title}`}>
            <IconClose size={15} />
            取消
          </button>
        )}
        {canRetry(task) && (
          <button type="button" class="btn btn-primary btn-small" onClick={() => void retryDownload(task)} aria-label={`重试 ${title}`}>
            <IconRetry size={15} />
            重试
          </button>
        )}
      </div>
    </li>
  );
}

export function DownloadsView() {
  const list = useStore(tasks);
  const active = list.filter((t) => isActive(t.status));
  const done = list.filter((t) => !isActive(t.status));
  return (
    <div class="view view-downloads">
      <div class="view-head">
        <h1>下载</h1>
        <p class="muted">{active.length > 0 ? `${active.length} 个任务进行中` : '没有进行中的任务'}</p>
      </div>
      {list.length === 0 ? (
        <div class="empty">
          <IconInbox size={40} />
          <p>暂无下载任务。安装游戏或在“模组与地图”中选择资源后，会在这里显示进度。</p>
        </div>
      ) : (
        <>
          {active.length > 0 && (
            <section aria-label="进行中">
              <h2 class="section-title">进行中</h2>
              <ul class="task-list">{[...active].reverse().map((t) => <TaskRow key={t.task_id} task={t} />)}</ul>
            </section>
          )}
          {done.length > 0 && (
            <section aria-label="已结束">
              <h2 class="section-title">已结束</h2>
              <ul class="task-list">{[...done].reverse().map((t) => <TaskRow key={t.task_id} task={t} />)}</ul>
            </section>
          )}
        </>
      )}
    </div>
  );
}
