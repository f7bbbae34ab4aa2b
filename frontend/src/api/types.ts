// Shapes of the launcher back end's page API results and page events.

export type ResourceKind = 'mod' | 'map';
/** What closing the window does; the back end stores anything else as 'ask'. */
export const CLOSE_BEHAVIORS = ['ask', 'minimize', 'exit'] as const;
export type CloseBehavior = (typeof CLOSE_BEHAVIORS)[number];

/** The stored close_behavior as one of the choices the page offers. */
export function closeBehaviorOf(value: unknown): CloseBehavior {
  return CLOSE_BEHAVIORS.find((choice) => choice === value) ?? 'ask';
}
export type TaskStatus = 'pending' | 'downloading' | 'extracting' | 'completed' | 'failed' | 'canceled';

export interface HomeModules {
  launch?: boolean;
  download?: boolean;
}

export interface Appearance {
  /** "system" follows the system's light or dark setting. */
  theme: 'light' | 'dark' | 'system' | string;
  density: 'comfortable' | 'compact' | string;
  font_scale: number;
  background_image: string;
  panel_opacity: number;
  home_modules: HomeModules;
}

export interface WindowRecord {
  width?: number;
  height?: number;
  x?: number | null;
  y?: number | null;
  maximized?: boolean;
}

export interface Settings {
  game_install_path: string;
  game_exe_name: string;
  game_download_primary: string;
  game_download_backup: string;
  download_speed_limit_kbps: number | string;
  last_launch_args: string;
  close_behavior: string;
  window: WindowRecord | null;
  appearance: Partial<Appearance> | null;
  [key: string]: unknown;
}

export interface GameStatus {
  exists: boolean;
  path: string;
  game_dir: string;
  game_root: string;
}

export interface ResultRecord {
  ok: boolean;
  error?: string;
}

export interface KillResult extends ResultRecord {
  killed?: boolean;
  warning?: string;
}

export interface CatalogueItem {
  title?: string;
  downurl?: string;
  img?: string;
  bbsurl?: string;
  kind: ResourceKind;
  folder: string;
  installed: boolean;
  [key: string]: unknown;
}

export interface SearchResult {
  items: CatalogueItem[];
  error: string | null;
}

export interface DownloadStarted {
  ok: boolean;
  task_id?: string;
  folder?: string;
  error?: string;
  installed?: boolean;
}

/** What the last update check said of an installed mod or map. */
export type UpdateState = 'available' | 'current' | 'unknown';
/** Where an installed mod or map came from; "manual" is one put in its folder by hand. */
export type ResourceOrigin = 'site' | 'file' | 'manual';

export interface InstalledDetail {
  name: string;
  origin: ResourceOrigin;
  title?: string;
  /** The recorded picture; for a map without one, its preview as a path under the page's own origin. */
  img?: string;
  bbsurl?: string;
  /** Bytes on disk, a folder's files summed. */
  size: number;
  /** UTC, ISO 8601: when the launcher installed it, else the file's modification time. */
  installed_at: string | null;
  update?: UpdateState;
}

export interface UpdateCheck {
  ok: boolean;
  error?: string;
  results?: Record<string, { update: UpdateState; error: string | null }>;
}

/** A mod or map installed from a file on disk; `canceled` when the dialog was closed. */
export interface LocalInstall {
  ok: boolean;
  folder?: string;
  error?: string;
  installed?: boolean;
  canceled?: boolean;
}

/** What became of one file of a drop: installed under `folder`, or refused with `error`. */
export interface DroppedFile {
  file: string;
  ok: boolean;
  kind?: ResourceKind;
  folder?: string;
  error?: string;
  installed?: boolean;
}

/** The files of one drop, in their order; `left_out` counts those past the limit of one drop. */
export interface DropInstall {
  ok: boolean;
  error?: string;
  files?: DroppedFile[];
  left_out?: number;
}

export interface TaskSnapshot {
  task_id: string;
  status: TaskStatus;
  downloaded: number;
  total: number;
  progress: number;
  speed: number;
  error: string | null;
  /** "mod", "map" or "game", as the download was submitted; empty for a task without one. */
  kind: string;
  /** The name the download was submitted with ("游戏" for the game archive). */
  title: string;
}

export interface PickedImage {
  ok: boolean;
  path?: string;
  data_uri?: string;
  error?: string;
  canceled?: boolean;
}

/** A folder chosen in the system's folder dialog; `canceled` when the user closed it. */
export interface PickedFolder {
  ok: boolean;
  path?: string;
  error?: string;
  canceled?: boolean;
}

export interface ImageData {
  ok: boolean;
  data: string;
}

/** The page API as the window shell publishes it. */
export interface PageApi {
  background_image_data(): Promise<ImageData>;
  begin_window_drag(): Promise<boolean>;
  cancel_download(task_id: string): Promise<null>;
  /** Asks the site whether each mod or map installed from it has a newer file. */
  check_resource_updates(kind: ResourceKind): Promise<UpdateCheck>;
  close_window(): Promise<null>;
  download_resource(kind: ResourceKind, title: string, downurl: string): Promise<DownloadStarted>;
  game_running(): Promise<{ running: boolean }>;
  get_close_behavior(): Promise<string>;
  get_config(): Promise<Settings>;
  get_downloads(): Promise<TaskSnapshot[]>;
  get_game_status(): Promise<GameStatus>;
  /** Installs the files just dropped onto the window; a .zip takes the kind of the screen ('' for none). */
  install_dropped_files(screen_kind: ResourceKind | ''): Promise<DropInstall>;
  install_game(): Promise<string>;
  /** Opens the system's file dialog and installs the chosen .rwmod, .tmx or .zip file. */
  install_local_resource(kind: ResourceKind): Promise<LocalInstall>;
  is_maximized(): Promise<boolean>;
  kill_game(): Promise<KillResult>;
  launch_game(raw_args: string): Promise<ResultRecord>;
  list_installed(kind: ResourceKind): Promise<string[]>;
  /** One record per name of list_installed, in its order. */
  list_installed_details(kind: ResourceKind): Promise<InstalledDetail[]>;
  minimize_window(): Promise<null>;
  open_resource_folder(kind: ResourceKind): Promise<ResultRecord>;
  open_url(url: string): Promise<boolean>;
  pick_background_image(): Promise<PickedImage>;
  pick_install_folder(): Promise<PickedFolder>;
  /** Sends an installed mod or map (a name as list_installed gives it) to the system's trash. */
  remove_resource(kind: ResourceKind, name: string): Promise<ResultRecord>;
  search_maps(keyword?: string, page?: number): Promise<SearchResult>;
  search_mods(keyword?: string, page?: number): Promise<SearchResult>;
  set_close_behavior(behavior: CloseBehavior): Promise<null>;
  toggle_max_window(): Promise<null>;
  update_config(updates: Partial<Settings>): Promise<null>;
  /** Downloads the newer file of a mod or map installed from the site, as a download task. */
  update_resource(kind: ResourceKind, name: string): Promise<DownloadStarted>;
}

export interface PageEvents {
  'kel:toast': { message: string; kind: 'success' | 'error' };
  'kel:blocked': { message: string };
  'kel:download:progress': { task_id: string; downloaded: number; total: number; speed: number; kind?: string; title?: string };
  'kel:download:status': { task_id: string; status: TaskStatus; error: string | null; kind?: string; title?: string };
  /** task_id names the download that installed something; null when something was removed. */
  'kel:installed:changed': { kind: ResourceKind; task_id: string | null };
  /** Sent when a game that the launcher follows has ended: whether a game still runs. */
  'kel:game:status': { running: boolean };
}

declare global {
  interface Window {
    kel?: { api: PageApi };
    __kel?: { onCloseAttempt(): void };
  }
}
