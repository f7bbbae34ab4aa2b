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
    const listeners: [string, EventListener][] = [
      ['dragenter', enter as EventListener],
      ['dragover', over as EventListener],
      ['dragleave', leave as EventListener],
      ['drop', drop as EventListener],
      ['keydown', key as EventListener],
      ['dragstart', started as EventListener],
      ['dragend', ended as EventListener],
    ];
    for (const [type, listener] of listeners) window.addEventListener(type, listener);
    return () => {
      for (const [type, listener] of listeners) window.removeEventListener(type, listener);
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
