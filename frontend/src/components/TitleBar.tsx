import { maximized, minimizeWindow, requestClose, toggleMaximized } from '../state';
import { useStore } from '../lib/store';
import { IconClose, IconMaximize, IconMinus, IconRestore } from './icons';

export function Logo({ size = 22 }: { size?: number }) {
  return (
    <svg class="logo" width={size} height={size} viewBox="0 0 32 32" aria-hidden="true" focusable="false">
      <defs>
        <linearGradient id="logo-g" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stop-color="#ff9a3d" />
          <stop offset="1" stop-color="#d9480f" />
        </linearGradient>
      </defs>
      <rect x="1" y="1" width="30" height="30" rx="8" fill="url(#logo-g)" />
      <path d="M8 9h16v4h-6v11h-4V13H8z" fill="#fff" />
      <path d="M20 17.5l4 3.5-4 3.5z" fill="#fff" opacity=".85" />
    </svg>
  );
}

export function TitleBar() {
  const isMax = useStore(maximized);
  // The window buttons sit beside the drag region, not in it, and keep their presses to themselves.
  const stop = (e: MouseEvent) => e.stopPropagation();
  return (
    <header class="titlebar">
      <div class="titlebar-drag kel-drag-region" onDblClick={() => void toggleMaximized()}>
        <div class="brand">
          <Logo />
          <span class="brand-name">Tolvane Launcher</span>
          <span class="brand-tagline">铁锈战争启动器</span>
        </div>
      </div>
      <div class="window-controls" onMouseDown={stop} onDblClick={stop}>
        <button type="button" class="win-btn" title="最小化" aria-label="最小化" onClick={() => void minimizeWindow()}>
          <IconMinus size={16} />
        </button>
        <button
          type="button"
          class="win-btn"
          title={isMax ? '还原' : '最大化'}
          aria-label={isMax ? '还原' : '最大化'}
          onClick={() => void toggleMaximized()}
        >
          {isMax ? <IconRestore size={15} /> : <IconMaximize size={14} />}
        </button>
        <button type="button" class="win-btn win-close" title="关闭" aria-label="关闭" onClick={() => void requestClose()}>
          <IconClose size={16} />
        </button>
      </div>
    </header>
  );
}
