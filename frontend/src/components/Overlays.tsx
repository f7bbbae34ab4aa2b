// Toasts, the blocking notice and the close dialog.
import { useState } from 'preact/hooks';
import { useStore } from '../lib/store';
import { blocked, closeDialogOpen, dismissToast, exitLauncher, minimizeWindow, rememberCloseChoice, toasts, TOASTS_SHOWN } from '../state';
import { IconAlert, IconCheck, IconClose, IconInfo, IconMinus } from './icons';
import { Modal } from './Modal';

export function Toasts() {
  const list = useStore(toasts);
  const waiting = list.length - TOASTS_SHOWN;
  return (
    <section class="toasts" aria-label="通知" role="status" aria-live="polite" data-count={Math.min(list.length, TOASTS_SHOWN)}>
      {list.slice(0, TOASTS_SHOWN).map((t) => (
        <div key={t.id} class={`toast toast-${t.kind}`} data-kind={t.kind}>
          <span class="toast-icon">{t.kind === 'error' ? <IconAlert size={16} /> : <IconCheck size={16} />}</span>
          <span class="toast-text">{t.message}</span>
          <button type="button" class="toast-close" aria-label="关闭通知" onClick={() => dismissToast(t.id)}>
            <IconClose size={14} />
          </button>
        </div>
      ))}
      {waiting > 0 && <p class="toast-more">还有 {waiting} 条通知</p>}
    </section>
  );
}

export function BlockedDialog() {
  const queue = useStore(blocked);
  const message = queue[0];
  const dismiss = () => blocked.set((q) => q.slice(1));
  return (
    <Modal open={message !== undefined} labelledBy="blocked-title" describedBy="blocked-text" onCancel={dismiss} class="modal-blocked">
      <div class="modal-icon tone-warn">
        <IconInfo size={24} />
      </div>
      <h2 id="blocked-title">无法完成操作</h2>
      <p id="blocked-text" class="modal-text">{message}</p>
      <div class="modal-actions">
        <button type="button" class="btn btn-primary" autoFocus onClick={dismiss}>
          知道了
        </button>
      </div>
    </Modal>
  );
}

export function CloseDialog() {
  const open = useStore(closeDialogOpen);
  const [remember, setRemember] = useState(false);
  const [busy, setBusy] = useState(false);

  const choose = async (choice: 'minimize' | 'exit') => {
    setBusy(true);
    if (remember) await rememberCloseChoice(choice);
    closeDialogOpen.set(false);
    setBusy(false);
    setRemember(false);
    if (choice === 'minimize') {
      await minimizeWindow();
    } else {
      await exitLauncher();
    }
  };

  return (
    <Modal
      open={open}
      labelledBy="close-title"
      describedBy="close-text"
      onCancel={() => closeDialogOpen.set(false)}
      class="modal-close"
    >
      <h2 id="close-title">关闭启动器</h2>
      <p id="close-text" class="modal-text">你想最小化到任务栏继续运行，还是退出启动器？</p>
      <div class="close-choices">
        <button type="button" class="choice" disabled={busy} autoFocus onClick={() => void choose('minimize')}>
          <span class="choice-icon"><IconMinus size={20} /></span>
          <span class="choice-text">
            <strong>最小化到任务栏</strong>
            <small>下载会在后台继续进行</small>
          </span>
        </button>
        <button type="button" class="choice choice-danger" disabled={busy} onClick={() => void choose('exit')}>
          <span class="choice-icon"><IconClose size={20} /></span>
          <span class="choice-text">
            <strong>退出启动器</strong>
            <small>未完成的下载将在下次继续</small>
          </span>
        </button>
      </div>
      <div class="modal-foot">
        <label class="check">
          <input type="checkbox" checked={remember} onChange={(e) => setRemember(e.currentTarget.checked)} />
          <span>记住我的选择</span>
        </label>
        <button type="button" class="btn btn-ghost" onClick={() => closeDialogOpen.set(false)}>
          取消
        </button>
      </div>
    </Modal>
  );
}
