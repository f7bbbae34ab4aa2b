import { formatPercent } from '../lib/format';

/** A progress bar; a null fraction draws the indeterminate form. */
export function ProgressBar({ fraction, label, tone }: { fraction: number | null; label: string; tone?: 'ok' | 'bad' | 'muted' }) {
  const indeterminate = fraction === null;
  return (
    <div
      class={`progress${indeterminate ? ' is-indeterminate' : ''}${tone ? ` tone-${tone}` : ''}`}
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={indeterminate ? undefined : Math.round(fraction * 100)}
      aria-valuetext={indeterminate ? '大小未知' : formatPercent(fraction)}
    >
      <div class="progress-fill" style={indeterminate ? undefined : { transform: `scaleX(${fraction})` }} />
    </div>
  );
}
