import { useEffect, useState } from 'preact/hooks';
import { api, errorText } from '../api/bridge';
import { ProgressBar } from '../components/Progress';
import { IconDownload, IconFolder, IconGame, IconMap, IconPackage, IconPlay, IconRetry, IconStop, IconTerminal } from '../components/icons';
import { fractionDone, GAME_TASK_ID, isActive, STATUS_LABEL } from '../lib/downloads';
import { formatBytes, formatPercent, formatSpeed, formatTimeLeft } from '../lib/format';
import { useStore } from '../lib/store';
import {
  appearanceOf, cancelDownload, game, gameRunning, installed, installGame, refreshRunning, route, settings, tasks,
} from '../state';

type Note = { tone: 'ok' | 'warn' | 'bad'; text: string } | null;

function InstallProgress() {
  const task = useStore(tasks).find((t) => t.task_id === GAME_TASK_ID);
  if (!task) return null;
  const fraction = fractionDone(task);
  const active = isActive(task.status);
  const left = formatTimeLeft(task.downloaded, task.total, task.speed);
  return (
    <div class="install-progress" data-status={task.status}>
      <div class="install-progress-head">
        <span class={`status-chip status-${task.status}`}>{STATUS_LABEL[task.status]}</span>
        <span class="muted">
          {task.total > 0 ? `${formatBytes(task.downloaded)} / ${formatBytes(task.total)}` : formatBytes(task.downloaded)}
          {task.status === 'downloading' && ` · ${formatSpeed(task.speed)}`}
          {task.status === 'downloading' && left && ` · 剩余 ${left}`}
        </span>
        {fraction !== null && <strong class="pct">{formatPercent(fraction)}</strong>}
      </div>
      <ProgressBar
        fraction={task.status === 'extracting' ? null : fraction}
        label="游戏下载进度"
        tone={task.status === 'failed' ? 'bad' : task.status === 'canceled' ? 'muted' : task.status === 'completed' ? 'ok' : undefined}
      />
      {task.error && task.status === 'failed' && <p class="note note-bad">{task.error}</p>}
      {active && task.status !== 'extracting' && (
        <button type="button" class="btn btn-ghost btn-small" onClick={() => void cancelDownload(task.task_id)}>
          取消下载
        </button>
      )}
    </div>
  );
}

function LaunchModule() {
  const status = useStore(game);
  const running = useStore(gameRunning);
  const config = useStore(settings);
  const installTask = useStore(tasks).find((t) => t.task_id === GAME_TASK_ID);
  const [args, setArgs] = useState<string | null>(null);
  const [busy, setBusy] = useState<'launch' | 'kill' | null>(null);
  const [note, setNote] = useState<Note>(null);

  // The field starts from the last arguments once the settings have arrived.
  const value = args ?? (typeof config?.last_launch_args === 'string' ? config.last_launch_args : '');

  const launch = async () => {
    setBusy('launch');
    setNote(null);
    try {
      const r = await api.launch_game(value);
      if (r?.ok) {
        setNote({ tone: 'ok', text: '游戏已启动，祝你玩得开心！' });
        settings.set((s) => (s ? { ...s, last_launch_args: value } : s));
        window.setTimeout(() => void refreshRunning(), 1500);
      } else setNote({ tone: 'bad', text: r?.error || '启动失败' });
    } catch (err) {
      setNote({ tone: 'bad', text: errorText(err) });
    }
    setBusy(null);
  };

  const kill = async () => {
    setBusy('kill');
    setNote(null);
    try {
      const r = await api.kill_game();
      if (!r?.ok) setNote({ tone: 'bad', text: r?.error || '无法结束游戏' });
      else if (r.warning) setNote({ tone: 'warn', text: r.warning });
      else setNote({ tone: 'ok', text: r.killed ? '游戏已结束' : '没有正在运行的游戏' });
    } catch (err) {
      setNote({ tone: 'bad', text: errorText(err) });
    }
    await refreshRunning();
    setBusy(null);
  };

  const exists = status?.exists ?? false;
  const installing = installTask !== undefined && isActive(installTask.status);
  let stateText = '正在检查游戏…';
  let stateClass = 'state-unknown';
  if (status) {
    if (running) [stateText, stateClass] = ['游戏运行中', 'state-running'];
    else if (exists) [stateText, stateClass] = ['已就绪', 'state-ready'];
    else if (installing) [stateText, stateClass] = ['正在安装', 'state-installing'];
    else [stateText, stateClass] = ['未找到游戏', 'state-missing'];
  }

  return (
    <section class="hero panel-shell" aria-labelledby="hero-title">
      <div class="hero-art" aria-hidden="true">
        <svg viewBox="0 0 600 300" preserveAspectRatio="xMidYMid slice">
          <defs>
            <pattern id="hero-grid" width="24" height="24" patternUnits="userSpaceOnUse">
              <path d="M24 0H0V24" fill="none" stroke="currentColor" stroke-width=".6" opacity=".35" />
            </pattern>
          </defs>
          <rect width="600" height="300" fill="url(#hero-grid)" />
          <path d="M330 250l40-70h120l40 70z" fill="currentColor" opacity=".10" />
          <path d="M372 178l18-30h84l18 30z" fill="currentColor" opacity=".14" />
          <path d="M430 150V132h120v10H446v8z" fill="currentColor" opacity=".16" />
          <circle cx="372" cy="252" r="16" fill="currentColor" opacity=".12" />
          <circle cx="418" cy="252" r="16" fill="currentColor" opacity=".12" />
          <circle cx="464" cy="252" r="16" fill="currentColor" opacity=".12" />
          <circle cx="510" cy="252" r="16" fill="currentColor" opacity=".12" />
        </svg>
      </div>
      <div class="hero-body">
        <p class="eyebrow">RUSTED WARFARE</p>
        <h1 id="hero-title">铁锈战争</h1>
        <p class={`game-state ${stateClass}`} data-testid="game-state">
          <span class="dot" aria-hidden="true" />
          {stateText}
        </p>

        {exists || !status ? (
          <div class="launch-row">
            <label class="args-field">
              <span class="args-icon" aria-hidden="true"><IconTerminal size={16} /></span>
              <span class="sr-only">启动参数</span>
              <input
                type="text"
                value={value}
                placeholder="启动参数（可选）"
                spellcheck={false}
                onInput={(e) => setArgs(e.currentTarget.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter' && exists && !busy) void launch();
                }}
              />
            </label>
            <button type="button" class="btn btn-hero" disabled={!exists || busy !== null} onClick={() => void launch()}>
              <IconPlay size={20} />
              {busy === 'launch' ? '正在启动…' : '开始游戏'}
            </button>
            {running && (
              <button type="button" class="btn btn-danger" disabled={busy !== null} onClick={() => void kill()}>
                <IconStop size={16} />
                {busy === 'kill' ? '正在结束…' : '结束游戏'}
              </button>
            )}
          </div>
        ) : (
          <div class="launch-row">
            <button type="button" class="btn btn-hero" disabled={installing} onClick={() => void installGame()}>
              {installTask?.status === 'failed' || installTask?.status === 'canceled' ? <IconRetry size={20} /> : <IconDownload size={20} />}
              {installing ? '正在安装…' : installTask?.status === 'failed' || installTask?.status === 'canceled' ? '重新安装' : '安装游戏'}
            </button>
            <p class="muted hint">在“{status.game_dir}”中没有找到游戏，可以一键下载安装。</p>
          </div>
        )}
        {!exists && status && <InstallProgress />}
        {note && (
          <p class={`note note-${note.tone}`} role="status" data-testid="launch-note">
            {note.text}
          </p>
        )}
      </div>
    </section>
  );
}

function PathCards() {
  const status = useStore(game);
  const rows: [string, string | undefined][] = [
    ['安装目录', status?.game_dir],
    ['游戏根目录', status?.game_root],
    ['可执行文件', status?.path],
  ];
  return (
    <section class="path-cards" aria-label="游戏位置">
      {rows.map(([label, value]) => (
        <div class="card path-card" key={label}>
          <span class="card-label">
            {label === '可执行文件' ? <IconGame size={15} /> : <IconFolder size={15} />}
            {label}
          </span>
          <span class="path-value" title={value}>{value || '—'}</span>
        </div>
      ))}
    </section>
  );
}

function DownloadModule() {
  const names = useStore(installed);
  const active = useStore(tasks).filter((t) => isActive(t.status)).length;
  return (
    <section class="card quick-card" aria-labelledby="quick-title">
      <div class="quick-head">
        <h2 id="quick-title">模组与地图</h2>
        <p class="muted">从社区发现新的模组和地图，一键安装到游戏中。</p>
      </div>
      <div class="stats">
        <button type="button" class="stat" onClick={() => route.set('resources')}>
          <IconPackage size={18} />
          <strong>{names.mod.length}</strong>
          <span>已安装模组</span>
        </button>
        <button type="button" class="stat" onClick={() => route.set('resources')}>
          <IconMap size={18} />
          <strong>{names.map.length}</strong>
          <span>已安装地图</span>
        </button>
        <button type="button" class="stat" onClick={() => route.set('downloads')}>
          <IconDownload size={18} />
          <strong>{active}</strong>
          <span>进行中的下载</span>
        </button>
      </div>
    </section>
  );
}

export function HomeView() {
  const config = useStore(settings);
  const modules = appearanceOf(config).home_modules;
  const showLaunch = modules.launch !== false;
  const showDownload = modules.download !== false;
  useEffect(() => void refreshRunning(), []);
  return (
    <div class="view view-home">
      {showLaunch && <LaunchModule />}
      {showLaunch && <PathCards />}
      {showDownload && <DownloadModule />}
      {!showLaunch && !showDownload && (
        <div class="empty">
          <p>首页模块都已隐藏。</p>
          <button type="button" class="btn btn-ghost" onClick={() => route.set('settings')}>
            前往设置开启
          </button>
        </div>
      )}
    </div>
  );
}
