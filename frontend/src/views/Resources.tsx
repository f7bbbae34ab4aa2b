import { useEffect, useId, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { api, errorText, type CatalogueItem, type ResourceKind, type SearchResult } from '../api/bridge';
import { Modal } from '../components/Modal';
import { ProgressBar } from '../components/Progress';
import {
  IconAlert, IconCheck, IconChevronLeft, IconChevronRight, IconDownload, IconExternal, IconFolder, IconImage, IconInbox, IconMap,
  IconPackage, IconRetry, IconSearch, IconTrash,
} from '../components/icons';
import { stamp } from '../lib/clock';
import { barFraction, fractionDone, isActive, STATUS_LABEL, taskErrorText } from '../lib/downloads';
import { focusQuietly } from '../lib/focus';
import { joinPages, SITE_PAGE_SIZE, sitePages, spanFor, type ScreenPage } from '../lib/paging';
import { formatPercent } from '../lib/format';
import { useStore } from '../lib/store';
import { InstalledDetails, readInstalledAhead } from './InstalledDetails';
import { downloadResource, installed, installedAsOf, refreshInstalled, resourceTab, tasks, toast } from '../state';

const KIND_LABEL: Record<ResourceKind, string> = { mod: '模组', map: '地图' };


function Thumb({ src }: { src?: string }) {
  const [failed, setFailed] = useState(false);
  if (!src || failed)
    return (
      <div class="thumb thumb-empty" aria-hidden="true">
        <IconImage size={28} />
      </div>
    );
  return (
    <div class="thumb">
      <img src={src} alt="" loading="lazy" decoding="async" onError={() => setFailed(true)} />
    </div>
  );
}

/** A search answer with the clock stamp taken when it was asked for. */
interface Shown extends ScreenPage {
  askedAt: number;
}

/** Site pages per screen page for the results area as it is now. */
function currentSpan(): number {
  const area = document.getElementById('content');
  const rem = parseFloat(getComputedStyle(document.documentElement).fontSize);
  // The view's side padding, as in .view.
  return area ? spanFor(area.clientWidth - 3.3 * rem, area.clientHeight, rem) : 1;
}

function ResourceCard({ item, kind, askedAt }: { item: CatalogueItem; kind: ResourceKind; askedAt: number }) {
  const names = useStore(installed)[kind];
  const listAsOf = useStore(installedAsOf)[kind];
  const title = typeof item.title === 'string' ? item.title : '';
  const downurl = typeof item.downurl === 'string' ? item.downurl : '';
  const task = useStore(tasks).find(
    (t) => t.origin && t.origin.kind === kind && t.origin.title === title && t.origin.downurl === downurl,
  );
  const [busy, setBusy] = useState(false);
  const [refusal, setRefusal] = useState<string | null>(null);
  const titleId = useId();
  // The search answer's flag and a completed download only fill the time until the installed list
  // is asked for again; after that the list alone tells, so that a removal takes the mark away.
  const isInstalled =
    names.includes(item.folder) ||
    (item.installed === true && askedAt > listAsOf) ||
    (task?.status === 'completed' && (task.completedAt ?? 0) > listAsOf);
  const downloading = task !== undefined && isActive(task.status);

  // The button stays focusable while it cannot act, so that focus stays on the card's new state.
  const unavailable = busy || downloading || isInstalled;
  const install = async () => {
    if (unavailable) return;
    setBusy(true);
    setRefusal(null);
    setRefusal(await downloadResource(kind, title, downurl));
    setBusy(false);
  };

  const openPost = async () => {
    let opened = false;
    try {
      opened = Boolean(item.bbsurl) && (await api.open_url(String(item.bbsurl)));
    } catch (err) {
      toast(`无法打开链接：${errorText(err)}`, 'error');
      return;
    }
    if (!opened) toast('无法打开链接', 'error');
  };

  return (
    <article class="card res-card" data-installed={isInstalled ? 'true' : 'false'} tabIndex={-1} aria-labelledby={titleId}>
      <Thumb src={typeof item.img === 'string' ? item.img : undefined} />
      {isInstalled && (
        <span class="badge badge-installed">
          <IconCheck size={13} />
          已安装
        </span>
      )}
      <div class="res-body">
        <h3 class="res-title" id={titleId} title={title}>{title || '未命名资源'}</h3>
        {downloading && task && (
          <div class="res-progress">
            <ProgressBar fraction={barFraction(task)} label={`${title} 下载进度`} />
            <span class="muted small">
              {STATUS_LABEL[task.status]}
              {fractionDone(task) !== null && ` ${formatPercent(fractionDone(task) ?? 0)}`}
            </span>
          </div>
        )}
        {refusal && <p class="note note-bad small" role="alert">{refusal}</p>}
        {task?.status === 'failed' && !refusal && <p class="note note-bad small">{taskErrorText(task.error) || '下载失败'}</p>}
        {!downurl && !isInstalled && <p class="note note-muted small">资源站没有提供下载地址，无法安装。</p>}
        <div class="res-actions">
          {(downurl || isInstalled) && (
            <button
              type="button"
              class={`btn btn-small ${isInstalled ? 'btn-ghost' : 'btn-primary'}`}
              aria-disabled={unavailable ? 'true' : undefined}
              aria-label={`${isInstalled ? '已安装' : downloading ? '下载中' : busy ? '请稍候' : '安装'} ${title}`}
              onClick={() => void install()}
            >
              {isInstalled ? <IconCheck size={15} /> : <IconDownload size={15} />}
              {isInstalled ? '已安装' : downloading ? '下载中' : busy ? '请稍候…' : '安装'}
            </button>
          )}
          {item.bbsurl && (
            <button type="button" class="btn btn-small btn-ghost" onClick={() => void openPost()} title="在浏览器中打开帖子" aria-label={`帖子 ${title}`}>
              <IconExternal size={15} />
              帖子
            </button>
          )}
        </div>
      </div>
    </article>
  );
}

async function openFolder(kind: ResourceKind): Promise<void> {
  const failed = `无法打开${KIND_LABEL[kind]}文件夹`;
  try {
    const r = await api.open_resource_folder(kind);
    if (!r?.ok) toast(r?.error || failed, 'error');
  } catch (err) {
    toast(`${failed}：${errorText(err)}`, 'error');
  }
}

async function moveToTrash(kind: ResourceKind, name: string): Promise<void> {
  try {
    const r = await api.remove_resource(kind, name);
    if (r?.ok) toast(`已移到回收站：${name}`);
    else toast(r?.error || `无法移除：${name}`, 'error');
  } catch (err) {
    toast(`无法移除：${errorText(err)}`, 'error');
  }
  // Whatever the answer, show the back end's list as it is now; "kel:installed:changed" follows
  // a removal too, but the entry should not linger until then.
  await refreshInstalled(kind);
}

function InstalledList({ kind }: { kind: ResourceKind }) {
  const names = useStore(installed)[kind];
  const [confirming, setConfirming] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const section = useRef<HTMLElement>(null);
  // After a removal: the entry that took the removed one's place, the one before it, or the list.
  const focusAfter = useRef<{ index: number; name: string } | null>(null);

  const remove = async () => {
    if (confirming === null) return;
    setBusy(true);
    // Its place among the entries shown: the list renders only those in view, in the order chosen.
    const index = [...(section.current?.querySelectorAll('.btn-remove') ?? [])].findIndex(
      (button) => button.getAttribute('aria-label') === `移除 ${confirming}`,
    );
    await moveToTrash(kind, confirming);
    if (!installed.get()[kind].includes(confirming)) focusAfter.current = { index, name: confirming };
    setBusy(false);
    setConfirming(null);
  };

  // Chosen once the dialog has closed: nothing outside it takes focus while it is open.
  const nextFocus = () => {
    const after = focusAfter.current;
    focusAfter.current = null;
    if (!after) return null;
    // The list may still show the removed entry until its details come back: it is no place for focus.
    const buttons = [...(section.current?.querySelectorAll<HTMLElement>('.btn-remove') ?? [])].filter(
      (button) => button.getAttribute('aria-label') !== `移除 ${after.name}`,
    );
    return buttons[Math.min(after.index, buttons.length - 1)] ?? section.current?.querySelector('.installed-list, .empty');
  };

  return (
    <section class="installed" ref={section} aria-label={`已安装的${KIND_LABEL[kind]}`}>
      <div class="installed-head">
        <p class="muted small">移除的{KIND_LABEL[kind]}会移到系统回收站，可以从那里还原。</p>
        <button
          type="button"
          class="btn btn-small btn-ghost"
          title={`在文件管理器中打开${KIND_LABEL[kind]}文件夹`}
          onClick={() => void openFolder(kind)}
        >
          <IconFolder size={15} />
          打开文件夹
        </button>
      </div>
      {names.length === 0 ? (
        <div class="empty" tabIndex={-1}>
          <IconInbox size={36} />
          <p>还没有安装任何{KIND_LABEL[kind]}。</p>
        </div>
      ) : (
        <InstalledDetails kind={kind} onRemove={setConfirming} />
      )}
      <Modal
        open={confirming !== null}
        labelledBy="remove-title"
        describedBy="remove-text"
        onCancel={() => !busy && setConfirming(null)}
        focusAfter={nextFocus}
      >
        <div class="modal-icon tone-bad">
          <IconTrash size={22} />
        </div>
        <h2 id="remove-title">移除{KIND_LABEL[kind]}</h2>
        <p id="remove-text" class="modal-text">将「{confirming}」移到回收站？</p>
        <div class="modal-actions">
          <button type="button" class="btn btn-ghost" disabled={busy} autoFocus onClick={() => setConfirming(null)}>
            取消
          </button>
          <button type="button" class="btn btn-danger" disabled={busy} onClick={() => void remove()}>
            <IconTrash size={16} />
            {busy ? '正在移除…' : '移到回收站'}
          </button>
        </div>
      </Modal>
    </section>
  );
}

function Skeletons() {
  return (
    <div class="grid" data-testid="results-loading">
      {Array.from({ length: SITE_PAGE_SIZE }, (_, i) => (
        <div class="card res-card skeleton" key={i} aria-hidden="true">
          <div class="thumb" />
          <div class="res-body"><div class="sk-line" /><div class="sk-line short" /></div>
        </div>
      ))}
    </div>
  );
}

export function ResourcesView() {
  const names = useStore(installed);
  const { kind, mode } = useStore(resourceTab);
  const setKind = (k: ResourceKind) => resourceTab.set((tab) => ({ ...tab, kind: k }));
  const setMode = (m: 'browse' | 'installed') => resourceTab.set((tab) => ({ ...tab, mode: m }));
  useEffect(() => {
    if (mode === 'browse') readInstalledAhead(kind);
  }, [kind, mode]);
  const [keyword, setKeyword] = useState('');
  // span: site pages per screen page, fixed when a search starts so that paging stays consistent.
  const [query, setQuery] = useState(() => ({ keyword: '', page: 1, span: currentSpan() }));
  const [result, setResult] = useState<Shown | null>(null);
  const [loading, setLoading] = useState(false);
  const latest = useRef(0);
  const resultsRef = useRef<HTMLDivElement>(null);
  // Set when the user turned the page: the new page starts at the top with focus on it.
  const paged = useRef(false);

  const search = async (k: ResourceKind, kw: string, page: number, span: number) => {
    const ticket = ++latest.current;
    const askedAt = stamp();
    setLoading(true);
    let next: Shown;
    try {
      const answers = await Promise.all(
        sitePages(page, span).map(async (p): Promise<SearchResult> => {
          const r = k === 'mod' ? await api.search_mods(kw, p) : await api.search_maps(kw, p);
          return { items: Array.isArray(r?.items) ? r.items : [], error: r?.error ?? null };
        }),
      );
      next = { ...joinPages(answers), askedAt };
    } catch (err) {
      next = { items: [], error: errorText(err), last: true, askedAt };
    }
    // Only the answer to the newest request is shown; an older one that comes late is dropped.
    if (ticket !== latest.current) return;
    setResult(next);
    setLoading(false);
  };

  useEffect(() => {
    void search(kind, query.keyword, query.page, query.span);
  }, [kind, query]);

  useLayoutEffect(() => {
    if (loading || !paged.current || !result) return;
    paged.current = false;
    document.getElementById('content')?.scrollTo({ top: 0 });
    const region = resultsRef.current;
    if (!focusQuietly(region?.querySelector('.res-card:not(.skeleton)'))) focusQuietly(region);
  }, [loading, result]);

  const submit = (e: Event) => {
    e.preventDefault();
    setMode('browse');
    setQuery({ keyword: keyword.trim(), page: 1, span: currentSpan() });
  };
  const goPage = (page: number) => {
    paged.current = true;
    setQuery((q) => ({ ...q, page }));
  };
  const switchKind = (k: ResourceKind) => {
    if (k === kind) return;
    setKind(k);
    setResult(null);
    setQuery((q) => ({ ...q, page: 1, span: currentSpan() }));
  };

  const items = result?.items ?? [];
  const lastPage = result?.last ?? true;
  const showPager = !loading && !result?.error && (query.page > 1 || items.length > 0);
  return (
    <div class="view view-resources">
      <div class="view-head">
        <h1>模组与地图</h1>
        <p class="muted">从资源站搜索并一键安装到游戏中。</p>
      </div>
      <div class="toolbar">
        <div class="segmented" role="group" aria-label="资源类型">
          {(['mod', 'map'] as const).map((k) => (
            <button
              type="button"
              key={k}
              aria-pressed={kind === k}
              class={kind === k ? 'is-selected' : ''}
              onClick={() => switchKind(k)}
            >
              {k === 'mod' ? <IconPackage size={16} /> : <IconMap size={16} />}
              {KIND_LABEL[k]}
            </button>
          ))}
        </div>
        <form class="search" role="search" aria-label={`搜索${KIND_LABEL[kind]}`} onSubmit={submit}>
          <IconSearch size={17} class="search-icon" />
          <input
            type="search"
            value={keyword}
            placeholder={`搜索${KIND_LABEL[kind]}名称`}
            aria-label={`搜索${KIND_LABEL[kind]}`}
            onInput={(e) => setKeyword(e.currentTarget.value)}
          />
          <button type="submit" class="btn btn-primary btn-small">搜索</button>
        </form>
        <div class="segmented segmented-small" role="group" aria-label="显示内容">
          <button type="button" aria-pressed={mode === 'browse'} class={mode === 'browse' ? 'is-selected' : ''} onClick={() => setMode('browse')}>
            在线资源
          </button>
          <button type="button" aria-pressed={mode === 'installed'} class={mode === 'installed' ? 'is-selected' : ''} onClick={() => setMode('installed')}>
            已安装 <span class="count">{names[kind].length}</span>
          </button>
        </div>
      </div>

      {mode === 'installed' ? (
        <InstalledList kind={kind} />
      ) : (
        <>
          <div class="results" ref={resultsRef} tabIndex={-1} aria-busy={loading} aria-label="搜索结果">
            <p class="sr-only" role="status">{loading ? '正在搜索…' : ''}</p>
            {loading || result === null ? (
              <Skeletons />
            ) : result.error ? (
              <div class="empty empty-error" role="alert">
                <IconAlert size={36} />
                <p class="empty-text">{result.error}</p>
                <button type="button" class="btn btn-ghost" onClick={() => void search(kind, query.keyword, query.page, query.span)}>
                  <IconRetry size={15} />
                  重试
                </button>
              </div>
            ) : items.length === 0 ? (
              <div class="empty">
                <IconInbox size={36} />
                <p>{query.page > 1 ? '没有更多结果了。' : `没有找到相关${KIND_LABEL[kind]}，换个关键词试试。`}</p>
              </div>
            ) : (
              <div class="grid">
                {items.map((item, i) => (
                  <ResourceCard key={`${query.page}:${i}:${String(item.downurl)}`} item={item} kind={kind} askedAt={result.askedAt} />
                ))}
              </div>
            )}
          </div>
          {showPager && (
            <nav class="pager" aria-label="分页">
              <button type="button" class="btn btn-ghost btn-small" disabled={query.page <= 1} onClick={() => goPage(query.page - 1)}>
                <IconChevronLeft size={15} />
                上一页
              </button>
              <span class="pager-page">第 {query.page} 页</span>
              <button type="button" class="btn btn-ghost btn-small" disabled={lastPage} onClick={() => goPage(query.page + 1)}>
                下一页
                <IconChevronRight size={15} />
              </button>
            </nav>
          )}
        </>
      )}
    </div>
  );
}
