// The browser's federation cards: a setup waiting for its model files (chosen here or dropped on
// the canvas), and what a restore reopened. File and model names are rendered as text.

import { useRef } from 'preact/hooks';
import { t, tf } from '../../translations';
import type { AppRoot } from './app_root';
import type { RestoreSummary } from './federation_restore';

/** The summary's lines after its title: either all reopened, or one line per non-empty list. */
export function summaryLines(s: RestoreSummary): string[] {
  const lines: string[] = [];
  const list = (key: string, names: readonly string[]): void => {
    if (names.length > 0) lines.push(tf(key, { names: names.join(', ') }));
  };
  list('federation.notSupplied', s.notSupplied);
  list('federation.differentFile', s.different);
  list('federation.ignored', s.ignored);
  return lines.length > 0 ? lines : [t('federation.restoredAll')];
}

export function PendingSetupCard({ root }: { root: AppRoot }) {
  const input = useRef<HTMLInputElement>(null);
  const pending = root.pendingSetup.value;
  if (!pending) return null;
  const picked = (): void => {
    const files = [...(input.current?.files ?? [])];
    if (input.current) input.current.value = '';
    if (files.length > 0) void root.supplySetupFiles(files);
  };
  return (
    <div class="host-card federation-card" role="dialog" data-pending-setup>
      <div class="host-card-title">{tf('federation.pendingTitle', { file: pending.fileName })}</div>
      <p class="host-card-body">{t('federation.pendingBody')}</p>
      <p class="host-card-body" data-pending-missing>
        {tf('federation.pendingMissing', { names: pending.missing.join(', ') })}
      </p>
      <div class="host-card-actions">
        <button type="button" class="host-button" onClick={() => root.cancelPendingSetup()}>
          {t('federation.cancel')}
        </button>
        <button type="button" class="host-button" onClick={() => void root.restorePending()}>
          {t('federation.openWithout')}
        </button>
        <button
          type="button"
          class="host-button primary"
          onClick={() => input.current?.click()}
          data-pending-choose
        >
          {t('federation.chooseFiles')}
        </button>
      </div>
      <input ref={input} type="file" multiple hidden data-pending-input onChange={picked} />
    </div>
  );
}

export function SetupSummaryCard({ root }: { root: AppRoot }) {
  const summary = root.setupSummary.value;
  if (!summary) return null;
  return (
    <div class="host-card federation-card" role="status" data-setup-summary>
      <div class="host-card-title">{tf('federation.restoredTitle', { n: summary.restored })}</div>
      {summaryLines(summary).map((line) => (
        <p class="host-card-body" key={line}>
          {line}
        </p>
      ))}
      <div class="host-card-actions">
        <button type="button" class="host-button" onClick={() => root.dismissSetupSummary()}>
          {t('openError.gotIt')}
        </button>
      </div>
    </div>
  );
}
