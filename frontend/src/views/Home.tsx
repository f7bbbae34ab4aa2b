import { useEffect, useRef, useState } from 'preact/hooks';
import { api, errorText } from '../api/bridge';
import { ProgressBar } from '../components/Progress';
import { IconDownload, IconFolder, IconGame, IconMap, IconPackage, IconPlay, IconRetry, IconStop, IconTerminal } from '../components/icons';
import { barFraction, fractionDone, GAME_TASK_ID, isActive, isFinal, STATUS_LABEL, taskErrorText } from '../lib/downloads';
import { useFocusKeeper } from '../lib/focus';
import { formatBytes, formatPercent, formatSpeed, formatTimeLeft } from '../lib/format';
import { useStore } from '../lib/store';
import {
  appearanceOf, cancelDownload, game, gameRunning, installed, installGame, refreshRunning, resourceTab, route, settings, taskTitle,
  tasks,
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
        {/* While it runs, the game's state above already says so. */}
        {isFinal(task.status) && <span class={`status-chip status-${task.status}`}>{STATUS_LABEL[task.status]}</span>}
        <span class="muted">
          {task.total > 0 ? `${formatBytes(task.downloaded)} / ${formatBytes(task.total)}` : formatBytes(task.downloaded)}
          {task.status === 'downloading' && ` · ${formatSpeed(task.speed)}`}
          {task.status === 'downloading' && left && ` · 剩余 ${left}`}
        </span>
        {fraction !== null && <strong class="pct">{formatPercent(fraction)}</strong>}
      </div>
      <ProgressBar
        fraction={barFraction(task)}
        label="游戏下载进度"
        tone={task.status === 'failed' ? 'bad' : task.status === 'canceled' ? 'muted' : task.status === 'completed' ? 'ok' : undefined}
      />
      {task.error && task.status === 'failed' && <p class="note note-bad">{taskErrorText(task.error)}</p>}
      {active && task.status !== 'extracting' && (
        <button type="button" class="btn btn-ghost btn-small" onClick={() => void cancelDownload(task.task_id)}>
          暂停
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
        void refreshRunning();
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

  const heroBody = useRef<HTMLDivElement>(null);
  useFocusKeeper(heroBody);
  const exists = status?.exists ?? false;
  const installing = installTask !== undefined && isActive(installTask.status);
  let stateText = '正在检查游戏…';
  let stateClass = 'state-unknown';
  if (status) {
    if (running) [stateText, stateClass] = ['游戏运行中', 'state-running'];
    else if (exists) [stateText, stateClass] = ['已就绪', 'state-ready'];
    else if (installing) [stateText, stateClass] = [installTask?.status === 'extracting' ? '正在解压游戏' : '正在下载游戏', 'state-installing'];
    else [stateText, stateClass] = ['未找到游戏', 'state-missing'];
  }

  return (
    <section class="hero panel-shell" aria-labelledby="hero-title">
      <div class="hero-art" aria-hidden="true">
        <svg viewBox="0 0 600 300" preserveAspectRatio="xMaxYMid slice">
          <defs>
            <pattern id="hero-grid" width="28" height="28" patternUnits="userSpaceOnUse">
              <path d="M28 0H0V28" fill="none" stroke="currentColor" stroke-width=".6" opacity=".28" />
            </pattern>
            <radialGradient id="hero-glow" cx=".5" cy=".5" r=".5">
              <stop offset="0" stop-color="#ff7a1a" stop-opacity=".45" />
              <stop offset="1" stop-color="#ff7a1a" stop-opacity="0" />
            </radialGradient>
          </defs>
          <rect width="600" height="300" fill="url(#hero-grid)" />
          <ellipse cx="470" cy="250" rx="190" ry="46" fill="url(#hero-glow)" />
          <path d="M0 262H600" stroke="currentColor" stroke-width="1" opacity=".25" />
          <g fill="currentColor" opacity=".2">
            <path d="M336 226 356 198H562L590 226Z" />
            <path d="M408 198 422 170H506Q520 170 527 184L533 198Z" />
            <rect x="520" y="177" width="80" height="8" rx="2" />
            <path d="M440 170V162H468V170Z" />
            <rect x="346" y="226" width="232" height="34" rx="17" />
          </g>
          <g fill="#0f1218" opacity=".55">
            <circle cx="366" cy="243" r="10" />
            <circle cx="404" cy="243" r="10" />
            <circle cx="442" cy="243" r="10" />
            <circle cx="480" cy="243" r="10" />
            <circle cx="518" cy="243" r="10" />
            <circle cx="556" cy="243" r="10" />
          </g>
          <path d="M428 170 412 126" stroke="currentColor" stroke-width="2" opacity=".25" />
        </svg>
      </div>
      <div class="hero-body" ref={heroBody}>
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
        ) : installing ? null : (
          <div class="launch-row">
            <button type="button" class="btn btn-hero" onClick={() => void installGame()}>
              {installTask?.status === 'failed' ? <IconRetry size={20} /> : <IconDownload size={20} />}
              {installTask?.status === 'failed' ? '重新安装' : installTask?.status === 'canceled' ? '继续安装' : '安装游戏'}
            </button>
          </div>
        )}
        {!exists && status && !installing && (
          <p class="hint">在“{status.game_dir}”中没有找到游戏，可以一键下载安装。</p>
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
    // The game may lie one folder deeper than the install folder; only then is the root news.
    ...(status?.game_root && status.game_root !== status.game_dir ? [['游戏根目录', status.game_root] as [string, string]] : []),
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

function RecentDownloads() {
  const recent = useStore(tasks).slice(-3).reverse();
  if (recent.length === 0) return null;
  return (
    <ul class="recent" aria-label="最近的下载">
      {recent.map((t) => (
        <li key={t.task_id}>
          <button type="button" class="recent-item" onClick={() => route.set('downloads')}>
            <span class="recent-title">{taskTitle(t)}</span>
            <span class={`status-chip status-${t.status}`}>{STATUS_LABEL[t.status]}</span>
            <ProgressBar
              fraction={barFraction(t)}
              label={`${taskTitle(t)} 下载进度`}
              tone={t.status === 'failed' ? 'bad' : t.status === 'canceled' ? 'muted' : t.status === 'completed' ? 'ok' : undefined}
            />
          </button>
        </li>
      ))}
    </ul>
  );
}

function openInstalled(kind: 'mod' | 'map') {
  resourceTab.set({ kind, mode: 'installed' });
  route.set('resources');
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
        <button type="button" class="stat" onClick={() => openInstalled('mod')}>
          <IconPackage size={18} />
          <strong>{names.mod.length}</strong>
          <span>已安装模组</span>
        </button>
        <button type="button" class="stat" onClick={() => openInstalled('map')}>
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
      <RecentDownloads />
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
      {!showLaunch && <h1 class="sr-only">首页</h1>}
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
