import { useEffect, useRef, useState } from 'preact/hooks';
import { BlockedDialog, CloseDialog, Toasts } from './components/Overlays';
import { DropTarget } from './components/DropTarget';
import { SideNav } from './components/SideNav';
import { TitleBar } from './components/TitleBar';
import { lazyComponent } from './lib/lazy';
import { useStore } from './lib/store';
import { appearanceOf, background, loadError, MIN_PANEL_OPACITY, maximized, refreshMaximized, route, saveSettings, settings } from './state';
import { HomeView } from './views/Home';

const clamp = (v: unknown, lo: number, hi: number, fallback: number) =>
  typeof v === 'number' && Number.isFinite(v) ? Math.min(hi, Math.max(lo, v)) : fallback;

const LOOK_KEY = 'tolvane.look';

const DARK_QUERY = '(prefers-color-scheme: dark)';

/** Whether the system asks for dark colours, followed as it changes. */
function useSystemDark(): boolean {
  const query = typeof window.matchMedia === 'function' ? window.matchMedia(DARK_QUERY) : null;
  const [dark, setDark] = useState(query?.matches ?? false);
  useEffect(() => {
    if (!query) return;
    const onChange = () => setDark(query.matches);
    onChange();
    query.addEventListener('change', onChange);
    return () => query.removeEventListener('change', onChange);
  }, []);
  return dark;
}

/** The theme drawn: "system" follows the system; anything unknown is light. */
export function themeShown(theme: unknown, systemDark: boolean): 'light' | 'dark' {
  if (theme === 'system') return systemDark ? 'dark' : 'light';
  return theme === 'dark' ? 'dark' : 'light';
}

/** Applies theme, density, font scale and panel opacity to the document. */
function useAppearance() {
  const look = appearanceOf(useStore(settings));
  const systemDark = useSystemDark();
  useEffect(() => {
    const root = document.documentElement;
    const theme = themeShown(look.theme, systemDark);
    const chosen = look.theme === 'system' ? 'system' : theme;
    const density = look.density === 'compact' ? 'compact' : 'comfortable';
    root.dataset.theme = theme;
    root.dataset.density = density;
    try {
      window.localStorage.setItem(LOOK_KEY, JSON.stringify({ theme: chosen, density }));
    } catch {
      // Without storage the first frame is light; the settings follow a moment later.
    }
    root.style.setProperty('--font-scale', String(clamp(look.font_scale, 70, 150, 100) / 100));
    root.style.setProperty('--panel-alpha', `${clamp(look.panel_opacity, MIN_PANEL_OPACITY, 100, 100)}%`);
  }, [look.theme, look.density, look.font_scale, look.panel_opacity, systemDark]);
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

const LOAD_FAILED = '无法加载此页面，请重新打开启动器。';

// Home is in the start-up script; the other screens load on first use (or ahead, see preloadScreens).
const LAZY_SCREENS = {
  resources: lazyComponent(() => import('./views/Resources').then((m) => m.ResourcesView), LOAD_FAILED),
  downloads: lazyComponent(() => import('./views/Downloads').then((m) => m.DownloadsView), LOAD_FAILED),
  settings: lazyComponent(() => import('./views/Settings').then((m) => m.SettingsView), LOAD_FAILED),
};

const VIEWS = {
  home: HomeView,
  resources: LAZY_SCREENS.resources.Component,
  downloads: LAZY_SCREENS.downloads.Component,
  settings: LAZY_SCREENS.settings.Component,
};

/** Loads the other screens while the user looks at the first one, so switching never waits. */
export function preloadScreens(): void {
  for (const screen of Object.values(LAZY_SCREENS)) screen.preload().catch(() => undefined);
}

export function App() {
  useAppearance();
  useWindowRecord();
  const current = useStore(route);
  const bg = useStore(background);
  const error = useStore(loadError);
  const View = VIEWS[current];
  // The screen shown at start appears at once; later switches fade in.
  const startScreen = useRef<string | null>(current);
  if (startScreen.current !== current) startScreen.current = null;
  const skip = (e: MouseEvent) => {
    e.preventDefault(); // the address's fragment names the screen
    document.getElementById('content')?.focus({ preventScroll: true });
  };
  return (
    <div class={`app${bg ? ' has-bg' : ''}`}>
      <a class="skip-link" href="#content" onClick={skip}>跳到主要内容</a>
      {bg && <div class="app-bg" style={{ backgroundImage: `url("${bg}")` }} aria-hidden="true" />}
      {bg && <div class="app-veil" aria-hidden="true" />}
      <TitleBar />
      <div class="app-body">
        <SideNav />
        <div class="content-column">
          <main class="content" id="content" tabIndex={-1} aria-label="主要内容">
            {error && <p class="banner note-bad" role="alert">{error}</p>}
            <div class={`view-wrap${startScreen.current ? ' is-initial' : ''}`} key={current}>
              <View />
            </div>
          </main>
          {/* Toasts take a row of their own below the content, so they never cover a control. */}
          <Toasts />
        </div>
      </div>
      <BlockedDialog />
      <CloseDialog />
      <DropTarget />
    </div>
  );
}
