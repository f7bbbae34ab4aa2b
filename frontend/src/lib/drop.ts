// Files dragged onto the window: what the drop target says, and the install of a drop.
import { api, errorText, type ResourceKind } from '../api/bridge';
import { toast } from '../state';
import type { Route } from '../state';

export type ScreenKind = ResourceKind | '';

/** The kind a .zip dropped on this screen installs as: the mods and maps screen's, else none. */
export function screenKind(route: Route, tabKind: ResourceKind): ScreenKind {
  return route === 'resources' ? tabKind : '';
}

const HINT: Record<ScreenKind, string> = {
  mod: '松开以安装模组',
  map: '松开以安装地图',
  '': '松开以安装模组或地图',
};
const DETAIL: Record<ScreenKind, string> = {
  mod: '支持 .rwmod 与 .zip 文件，.tmx 文件会作为地图安装',
  map: '支持 .tmx 与 .zip 文件，.rwmod 文件会作为模组安装',
  '': '支持 .rwmod 模组与 .tmx 地图；.zip 文件请拖到模组或地图页面',
};

export function dropHint(kind: ScreenKind): { title: string; detail: string } {
  return { title: HINT[kind], detail: DETAIL[kind] };
}

/**
 * Whether a drag may carry files: WebView2 shows them as files, WebKitGTK only as a
 * list of their addresses. The shell knows which files they are; the page never does.
 */
export function mayCarryFiles(event: DragEvent): boolean {
  const types = Array.from(event.dataTransfer?.types ?? []);
  return types.includes('Files') || types.includes('text/uri-list');
}

/** Installs the drop just made; each refusal gets a toast of its own (the back end announces each install). */
export async function installDropped(kind: ScreenKind): Promise<void> {
  try {
    const r = await api.install_dropped_files(kind);
    if (!r?.ok) {
      toast(r?.error || '安装失败', 'error');
      return;
    }
    for (const file of r.files ?? []) {
      if (!file.ok) toast(file.error || `无法安装：${file.file}`, 'error');
    }
    if (r.left_out) toast(`一次最多安装 ${r.files?.length ?? 0} 个文件，另有 ${r.left_out} 个文件未安装`, 'error');
  } catch (err) {
    toast(`安装失败：${errorText(err)}`, 'error');
  }
}
