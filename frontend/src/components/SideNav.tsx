import { useStore } from '../lib/store';
import { isActive } from '../lib/downloads';
import { gameRunning, route, tasks, type Route } from '../state';
import { IconDownload, IconHome, IconPackage, IconSettings } from './icons';

const ITEMS: { id: Route; label: string; Icon: typeof IconHome }[] = [
  { id: 'home', label: '首页', Icon: IconHome },
  { id: 'resources', label: '模组与地图', Icon: IconPackage },
  { id: 'downloads', label: '下载', Icon: IconDownload },
  { id: 'settings', label: '设置', Icon: IconSettings },
];

export function SideNav() {
  const current = useStore(route);
  const list = useStore(tasks);
  const running = useStore(gameRunning);
  const active = list.filter((t) => isActive(t.status)).length;
  return (
    <nav class="sidenav" aria-label="主导航">
      <ul>
        {ITEMS.map(({ id, label, Icon }) => (
          <li key={id}>
            <button
              type="button"
              class={`nav-item${current === id ? ' is-current' : ''}`}
              aria-current={current === id ? 'page' : undefined}
              data-route={id}
              onClick={() => route.set(id)}
            >
              <Icon size={19} />
              {/* Visually hidden in the collapsed navigation, where it shows as a tooltip instead. */}
              <span class="nav-label">{label}</span>
              {id === 'downloads' && active > 0 && (
                <span class="nav-badge" aria-label={`${active} 个进行中`}>
                  {active}
                </span>
              )}
            </button>
          </li>
        ))}
      </ul>
      <div class={`nav-status${running ? ' is-running' : ''}`} role="status">
        <span class="dot" aria-hidden="true" />
        <span class="nav-status-text">{running ? '游戏运行中' : '游戏未运行'}</span>
      </div>
    </nav>
  );
}
