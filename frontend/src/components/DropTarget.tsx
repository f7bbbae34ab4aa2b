// The window's drop target: shown while files are dragged over the window, it installs
// them when they are let go. Text, and anything dragged from the page itself, is left alone.
import { useEffect, useState } from 'preact/hooks';
import { mayCarryFiles, dropHint, installDropped, screenKind, type ScreenKind } from '../lib/drop';
import { useStore } from '../lib/store';
import { resourceTab, route } from '../state';
import { IconDownload } from './icons';

export function DropTarget() {
  const [shown, setShown] = useState(false);
  const kind: ScreenKind = screenKind(useStore(route), useStore(resourceTab).kind);

  useEffect(() => {
    // dragenter and dragleave come in pairs for every element the pointer crosses.
    let depth = 0;
    let fromPage = false;
    const fileDrag = (e: DragEvent) => !fromPage && mayCarryFiles(e);
    const hide = () => {
      depth = 0;
      setShown(false);
    };
    const enter = (e: DragEvent) => {
      if (!fileDrag(e)) return;
      e.preventDefault();
      depth += 1;
      setShown(true);
    };
    const over = (e: DragEvent) => {
      if (!fileDrag(e)) return;
      // Without this the engine would open the file in place of the page.
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
      setShown(true);
    };
    const leave = (e: DragEvent) => {
      if (!fileDrag(e)) return;
      depth = Math.max(0, depth - 1);
      if (depth === 0) setShown(false);
    };
    const drop = (e: DragEvent) => {
      if (!fileDrag(e)) return;
      e.preventDefault();
      hide();
      void installDropped(screenKind(route.get(), resourceTab.get().kind));
    };
    const started = () => {
      fromPage = true;
    };
    const ended = () => {
      fromPage = false;
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') hide();
    };
    window.addEventListener('dragenter', enter);
    window.addEventListener('dragover', over);
    window.addEventListener('dragleave', leave);
    window.addEventListener('drop', drop);
    window.addEventListener('keydown', key);
    window.addEventListener('dragstart', started);
    window.addEventListener('dragend', ended);
    return () => {
      window.removeEventListener('dragenter', enter);
      window.removeEventListener('dragover', over);
      window.removeEventListener('dragleave', leave);
      window.removeEventListener('drop', drop);
      window.removeEventListener('keydown', key);
      window.removeEventListener('dragstart', started);
      window.removeEventListener('dragend', ended);
    };
  }, []);

  const hint = dropHint(kind);
  return (
    <>
      <p class="sr-only" role="status" aria-live="assertive">{shown ? `${hint.title}。${hint.detail}` : ''}</p>
      {shown && (
        <div class="drop-target" data-kind={kind || 'any'} aria-hidden="true">
          <div class="drop-target-box">
            <IconDownload size={32} />
            <strong class="drop-target-title">{hint.title}</strong>
            <span class="drop-target-detail">{hint.detail}</span>
          </div>
        </div>
      )}
    </>
  );
}
