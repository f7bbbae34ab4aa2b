import { useEffect } from 'preact/hooks';
import { BlockedDialog, CloseDialog, Toasts } from './components/Overlays';
import { SideNav } from './components/SideNav';
import { TitleBar } from './components/TitleBar';
import { useStore } from './lib/store';
import { appearanceOf, background, loadError, maximized, refreshMaximized, route, saveSettings, settings } from './state';
import { DownloadsView } from './views/Downloads';
import { HomeView } from './views/Home';
import { ResourcesView } from './views/Resources';
import { SettingsView } from './views/Settings';

const clamp = (v: unknown, lo: number, hi: number, fallback: number) =>
  typeof v === 'number' && Number.isFinite(v) ? Math.min(hi, Math.max(lo, v)) : fallback;

const LOOK_KEY = 'tolvane.look';

/** Applies theme, density, font scale and panel opacity to the document. */
function useAppearance() {
  const look = appearanceOf(useStore(settings));
  useEffect(() => {
    const root = document.documentElement;
    const theme = look.theme === 'dark' ? 'dark' : 'light';
    const density = look.density === 'compact' ? 'compact' : 'comfortable';
    root.dataset.theme = theme;
    root.dataset.density = density;
    try {
      window.localStorage.setItem(LOOK_KEY, JSON.stringify({ theme, density }));
    } catch {
      // Without storage the first frame is light; the settings follow a moment later.
    }
    root.style.setProperty('--font-scale', String(clamp(look.font_scale, 70, 150, 100) / 100));
    root.style.setProperty('--panel-alpha', `${clamp(look.panel_opacity, 20, 100, 100)}%`);
  }, [look.theme, look.density, look.font_scale, look.panel_opacity]);
}

/** Follows the window's maximized state and keeps the page's record of its size. */
function useWindowRecord() {
  useEffect(() => {
    let timer = 0;
    const onResize = () => {
      window.clearTimeout(timer);
      timer = window.setTimeout(async () => {
        await refreshMaximized();
        if (!settings.get() || maximized.get()) return;
        void saveSettings({ window: { width: window.innerWidth, height: window.innerHeight } });
      }, 400);
    };
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
}

const VIEWS = { home: HomeView, resources: ResourcesView, downloads: DownloadsView, settings: SettingsView };

export function App() {
  useAppearance();
  useWindowRecord();
  const current = useStore(route);
  const bg = useStore(background);
  const error = useStore(loadError);
  const View = VIEWS[current];
  return (
    <div class={`app${bg ? ' has-bg' : ''}`}>
      {bg && <div class="app-bg" style={{ backgroundImage: `url("${bg}")` }} aria-hidden="true" />}
      <TitleBar />
      <div class="app-body">
        <SideNav />
        <main class="content" id="content" tabIndex={-1}>
          {error && <p class="banner note-bad" role="alert">{error}</p>}
          <div class="view-wrap" key={current}>
            <View />
          </div>
        </main>
      </div>
      <Toasts />
      <BlockedDialog />
      <CloseDialog />
    </div>
  );
}
