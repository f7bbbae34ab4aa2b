import type { ComponentChildren } from 'preact';
import { useId, useState } from 'preact/hooks';
import { api, closeBehaviorOf, errorText, type Appearance, type CloseBehavior, type Settings } from '../api/bridge';
import { IconFolder, IconImage, IconMonitor, IconMoon, IconSun } from '../components/icons';
import { useStore } from '../lib/store';
import { appearanceOf, background, MIN_PANEL_OPACITY, rememberCloseChoice, saveAppearance, saveSettings, settings, toast } from '../state';

function Row({ label, hint, children, id }: { label: string; hint?: string; children: ComponentChildren; id: string }) {
  return (
    <div class="setting-row">
      <div class="setting-label">
        <label for={id}>{label}</label>
        {hint && <small class="muted">{hint}</small>}
      </div>
      <div class="setting-control">{children}</div>
    </div>
  );
}

/**
 * A text setting stored when the field loses focus or Enter is pressed. With
 * `blankError`, a blank entry is refused: the message shows and the stored value
 * comes back into the field. With `pick`, a button beside the field fills it from a
 * chooser (null: nothing chosen), stored like a typed entry.
 */
function TextSetting({ label, hint, name, value, blankError, pick }: {
  label: string; hint?: string; name: keyof Settings; value: string; blankError?: string;
  pick?: { label: string; title: string; choose: () => Promise<string | null> };
}) {
  const id = useId();
  const [error, setError] = useState<string | null>(null);
  const [picking, setPicking] = useState(false);

  /** Stores an entry; false when it is refused. */
  const commit = (entry: string): boolean => {
    const next = entry.trim();
    if (!next && blankError) {
      setError(blankError);
      return false;
    }
    setError(null);
    if (next !== value) void saveSettings({ [name]: next });
    return true;
  };

  const choose = async () => {
    if (!pick) return;
    setPicking(true);
    const chosen = await pick.choose();
    setPicking(false);
    if (chosen !== null) commit(chosen);
  };

  const field = (
    <input
      id={id}
      type="text"
      name={String(name)}
      value={value}
      spellcheck={false}
      aria-invalid={error ? true : undefined}
      aria-describedby={error ? `${id}-error` : undefined}
      onInput={() => setError(null)}
      onChange={(e) => {
        if (!commit(e.currentTarget.value)) e.currentTarget.value = value;
      }}
      onKeyDown={(e) => {
        if (e.key === 'Enter') e.currentTarget.blur();
      }}
    />
  );
  return (
    <Row label={label} hint={hint} id={id}>
      {pick ? (
        <div class="field-with-action">
          {field}
          <button type="button" class="btn btn-small btn-ghost" title={pick.title} disabled={picking} onClick={() => void choose()}>
            <IconFolder size={15} />
            {pick.label}
          </button>
        </div>
      ) : (
        field
      )}
      {error && <p id={`${id}-error`} class="note note-bad small" role="alert">{error}</p>}
    </Row>
  );
}

/** The system's folder dialog; answers the chosen folder, or null when none was chosen. */
async function pickInstallFolder(): Promise<string | null> {
  try {
    const r = await api.pick_install_folder();
    if (r?.ok) return typeof r.path === 'string' && !r.canceled ? r.path : null;
    toast(r?.error || '无法打开文件夹选择框', 'error');
  } catch (err) {
    toast(`无法打开文件夹选择框：${errorText(err)}`, 'error');
  }
  return null;
}

function Choice<T extends string>({ name, value, options, onChange, label }: {
  name: string; value: string; label: string;
  options: { value: T; label: string; icon?: ComponentChildren }[];
  onChange: (v: T) => void;
}) {
  return (
    <div class="segmented" role="radiogroup" aria-label={label}>
      {options.map((o) => (
        <label key={o.value} class={value === o.value ? 'is-selected' : ''}>
          <input type="radio" name={name} value={o.value} checked={value === o.value} onChange={() => onChange(o.value)} />
          {o.icon}
          {o.label}
        </label>
      ))}
    </div>
  );
}

/** Shows slider values at once; stores them when the user lets go. */
function previewAppearance(updates: Partial<Appearance>) {
  settings.set((s) => (s ? { ...s, appearance: { ...appearanceOf(s), ...updates } } : s));
}

function Range({ label, id, min, max, step, value, unit, onPreview, onCommit }: {
  label: string; id: string; min: number; max: number; step: number; value: number; unit: string;
  onPreview: (v: number) => void; onCommit: (v: number) => void;
}) {
  return (
    <Row label={label} id={id}>
      <div class="range">
        <input
          id={id}
          type="range"
          min={min}
          max={max}
          step={step}
          value={value}
          onInput={(e) => onPreview(Number(e.currentTarget.value))}
          onChange={(e) => onCommit(Number(e.currentTarget.value))}
        />
        <output for={id}>{value}{unit}</output>
      </div>
    </Row>
  );
}

export function SettingsView() {
  const config = useStore(settings);
  const bg = useStore(background);
  const ids = { speed: useId(), scale: useId(), opacity: useId() };
  if (!config)
    return (
      <div class="view view-settings">
        <p class="muted">正在读取设置…</p>
      </div>
    );
  const look = appearanceOf(config);
  const text = (v: unknown) => (typeof v === 'string' ? v : v == null ? '' : String(v));
  const closeBehavior = closeBehaviorOf(config.close_behavior);
  const clampNumber = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

  const setClose = (v: CloseBehavior) => rememberCloseChoice(v);

  const pickImage = async () => {
    try {
      const r = await api.pick_background_image();
      if (r?.ok && r.path) {
        background.set(r.data_uri ?? '');
        await saveAppearance({ background_image: r.path });
        toast('背景图已更新');
      } else if (!r?.canceled) toast(r?.error || '无法设置背景图', 'error');
    } catch (err) {
      toast(`无法设置背景图：${errorText(err)}`, 'error');
    }
  };

  const clearImage = () => {
    background.set('');
    void saveAppearance({ background_image: '' });
  };

  const modules = look.home_modules;
  const setModule = (key: 'launch' | 'download', on: boolean) =>
    void saveAppearance({ home_modules: { launch: modules.launch !== false, download: modules.download !== false, [key]: on } });

  const speed = Number(config.download_speed_limit_kbps);

  return (
    <div class="view view-settings">
      <div class="view-head">
        <h1>设置</h1>
        <p class="muted">修改会立即生效并自动保存。</p>
      </div>

      <section class="card settings-card" aria-labelledby="set-game">
        <h2 id="set-game">游戏</h2>
        <TextSetting
          label="安装目录" hint="游戏所在或将要安装到的文件夹" name="game_install_path" value={text(config.game_install_path)}
          blankError="安装目录不能为空，已恢复原来的目录"
          pick={{ label: '选择…', title: '在文件夹选择框中选择安装目录', choose: pickInstallFolder }}
        />
        <TextSetting label="可执行文件名" name="game_exe_name" value={text(config.game_exe_name)} />
        <TextSetting label="游戏下载地址" hint="游戏压缩包的主地址" name="game_download_primary" value={text(config.game_download_primary)} />
        <TextSetting label="备用下载地址" hint="主地址失败时使用" name="game_download_backup" value={text(config.game_download_backup)} />
      </section>

      <section class="card settings-card" aria-labelledby="set-dl">
        <h2 id="set-dl">下载与窗口</h2>
        <Row label="下载限速" hint="单位 KB/s，0 表示不限速" id={ids.speed}>
          <div class="with-unit">
            <input
              id={ids.speed}
              type="number"
              min={0}
              step={64}
              value={Number.isFinite(speed) && speed > 0 ? speed : 0}
              onChange={(e) => {
                const v = Math.max(0, Math.floor(Number(e.currentTarget.value) || 0));
                e.currentTarget.value = String(v);
                void saveSettings({ download_speed_limit_kbps: v });
              }}
            />
            <span class="unit">KB/s</span>
          </div>
        </Row>
        <div class="setting-row">
          <div class="setting-label">
            <span>关闭窗口时</span>
            <small class="muted">关闭按钮与 Alt+F4 的动作</small>
          </div>
          <div class="setting-control">
            <Choice<CloseBehavior>
              name="close_behavior"
              label="关闭窗口时"
              value={closeBehavior}
              onChange={(v) => void setClose(v)}
              options={[
                { value: 'ask', label: '每次询问' },
                { value: 'minimize', label: '最小化到任务栏' },
                { value: 'exit', label: '退出启动器' },
              ]}
            />
          </div>
        </div>
      </section>

      <section class="card settings-card" aria-labelledby="set-look">
        <h2 id="set-look">外观</h2>
        <div class="setting-row">
          <div class="setting-label"><span>主题</span></div>
          <div class="setting-control">
            <Choice
              name="theme"
              label="主题"
              value={look.theme === 'dark' || look.theme === 'system' ? look.theme : 'light'}
              onChange={(v) => void saveAppearance({ theme: v })}
              options={[
                { value: 'light', label: '浅色', icon: <IconSun size={15} /> },
                { value: 'dark', label: '深色', icon: <IconMoon size={15} /> },
                { value: 'system', label: '跟随系统', icon: <IconMonitor size={15} /> },
              ]}
            />
          </div>
        </div>
        <div class="setting-row">
          <div class="setting-label"><span>界面密度</span></div>
          <div class="setting-control">
            <Choice
              name="density"
              label="界面密度"
              value={look.density === 'compact' ? 'compact' : 'comfortable'}
              onChange={(v) => void saveAppearance({ density: v })}
              options={[
                { value: 'comfortable', label: '舒适' },
                { value: 'compact', label: '紧凑' },
              ]}
            />
          </div>
        </div>
        <Range
          label="字体大小" id={ids.scale} min={80} max={130} step={5} unit="%"
          value={clampNumber(look.font_scale, 100)}
          onPreview={(v) => previewAppearance({ font_scale: v })}
          onCommit={(v) => void saveAppearance({ font_scale: v })}
        />
        <Range
          label="面板不透明度" id={ids.opacity} min={MIN_PANEL_OPACITY} max={100} step={1} unit="%"
          value={Math.max(MIN_PANEL_OPACITY, Math.min(100, clampNumber(look.panel_opacity, 100)))}
          onPreview={(v) => previewAppearance({ panel_opacity: v })}
          onCommit={(v) => void saveAppearance({ panel_opacity: v })}
        />
        <div class="setting-row">
          <div class="setting-label">
            <span>背景图</span>
            <small class="muted">支持 PNG、JPG、BMP、WebP</small>
          </div>
          <div class="setting-control bg-control">
            <div class="bg-preview" style={bg ? { backgroundImage: `url("${bg}")` } : undefined} aria-hidden="true">
              {!bg && <IconImage size={20} />}
            </div>
            <button type="button" class="btn btn-ghost btn-small" onClick={() => void pickImage()}>选择图片</button>
            <button type="button" class="btn btn-ghost btn-small" disabled={!bg && !look.background_image} onClick={clearImage}>清除</button>
          </div>
        </div>
        <div class="setting-row">
          <div class="setting-label">
            <span>首页模块</span>
            <small class="muted">选择首页显示的内容</small>
          </div>
          <div class="setting-control toggles">
            <label class="switch">
              <input type="checkbox" checked={modules.launch !== false} onChange={(e) => setModule('launch', e.currentTarget.checked)} />
              <span class="switch-track" aria-hidden="true" />
              启动游戏
            </label>
            <label class="switch">
              <input type="checkbox" checked={modules.download !== false} onChange={(e) => setModule('download', e.currentTarget.checked)} />
              <span class="switch-track" aria-hidden="true" />
              模组与地图
            </label>
          </div>
        </div>
      </section>
    </div>
  );
}
