// The host's views over the canvas: the loader overlay, the stall prompt, the open-error notice
// with the native-viewer offer, and the WebGPU error card. Model strings (file names, component
// messages) are rendered as text.

import { useState } from 'preact/hooks';
import { t, tf } from '../../translations';
import type { AppRoot } from './app_root';
import {
  batchProgress,
  currentFileName,
  loaderProgress,
  loaderTitleKey,
  loaderVisible,
  memoryMb,
  shownStage,
} from './loader_state';
import { bodyKey, openError, showsMessage, titleKey } from './open_errors';
import { simplifyNotice } from '../../data/simplify/state';

export function LoaderOverlay() {
  if (!loaderVisible.value) return null;
  const percent = Math.round(loaderProgress.value);
  const batch = batchProgress.value;
  return (
    <div class="loader-overlay" role="status" aria-live="polite" data-loader-overlay>
      <div class="loader-card">
        <div class="loader-title">{tf(loaderTitleKey.value, { file: currentFileName.value })}</div>
        <div class="loader-file">{currentFileName.value}</div>
        <div class="loader-stage" data-stage={shownStage.value}>
          {t(shownStage.value)}
        </div>
        <div
          class="loader-bar"
          role="progressbar"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={percent}
        >
          <div class="loader-bar-fill" style={{ width: `${percent}%` }} />
        </div>
        <div class="loader-figures">
          <span>{`${percent} %`}</span>
          {batch && <span>{tf('loader.batch', { done: batch.done, total: batch.total })}</span>}
          {memoryMb.value !== null && <span>{tf('loader.memory', { mb: memoryMb.value })}</span>}
        </div>
      </div>
    </div>
  );
}

export function StallPrompt({ root }: { root: AppRoot }) {
  const prompt = root.stallPrompt.value;
  if (!prompt) return null;
  return (
    <div class="host-card stall-prompt" role="alertdialog" data-stall-prompt>
      <div class="host-card-title">{t('loader.stallTitle')}</div>
      <p class="host-card-body">
        {tf('loader.stallBody', { minutes: prompt.minutes, file: currentFileName.value })}
      </p>
      <div class="host-card-actions">
        <button type="button" class="host-button" onClick={() => root.stallWait()}>
          {t('loader.stallWait')}
        </button>
        <button type="button" class="host-button primary" onClick={() => root.stallStop()}>
          {t('loader.stallStop')}
        </button>
      </div>
    </div>
  );
}

export function OpenErrorNotice({ root }: { root: AppRoot }) {
  const notice = openError.value;
  if (!notice) return null;
  const values = notice.values ?? {};
  return (
    <div class="host-card open-error" role="alert" data-open-error={notice.kind}>
      <div class="host-card-title">{t(titleKey(notice.kind))}</div>
      <p class="host-card-body">{tf(bodyKey(notice), values)}</p>
      {notice.message && showsMessage(notice.kind) && (
        <pre class="host-card-message">{notice.message}</pre>
      )}
      {root.offerShown.value && (
        <div class="native-offer" data-native-offer>
          <p class="host-card-body">{t('openError.nativeOfferBody')}</p>
          {root.offerError.value && <p class="host-card-error">{root.offerError.value}</p>}
          <button
            type="button"
            class="host-button primary"
            disabled={root.offerBusy.value}
            onClick={() => void root.switchToNative()}
          >
            {root.offerBusy.value ? t('openError.restarting') : t('openError.switchToNative')}
          </button>
        </div>
      )}
      <div class="host-card-actions">
        <button type="button" class="host-button" onClick={() => root.dismissNotice()}>
          {t('openError.gotIt')}
        </button>
      </div>
    </div>
  );
}

/** The models that opened cut short, or with shapes but no element, named as text. What it
 *  says matches what is drawn: a cut file shows what came before the cut, a file whose only
 *  shapes are not elements (a site's terrain) shows those. */
export function CorruptNotice({ root }: { root: AppRoot }) {
  const names = root.corruptModels.value;
  if (names.length === 0) return null;
  const models = root.registry.models.value;
  const cut = names.some((n) => root.isCutShort(n));
  const drawn = names.some((n) => models.some((m) => m.name === n && m.meshIds.size > 0));
  const body = cut
    ? 'openError.cutShortBody'
    : drawn
      ? 'openError.corruptShownBody'
      : 'openError.corruptBody';
  return (
    <div
      class="host-card open-error"
      role="alert"
      data-corrupt-notice={cut ? 'cut' : drawn ? 'shown' : 'empty'}
    >
      <div class="host-card-title">
        {t(cut ? 'openError.cutShortTitle' : 'openError.corruptTitle')}
      </div>
      <p class="host-card-body">{tf(body, { files: names.join(', ') })}</p>
      <div class="host-card-actions">
        <button type="button" class="host-button" onClick={() => root.dismissCorrupt()}>
          {t('openError.gotIt')}
        </button>
      </div>
    </div>
  );
}

/** Whether the models mix an IFC5 model with IFC/STEP ones. */
export function mixesFormats(models: readonly { format: string }[]): boolean {
  return models.some((m) => m.format === 'ifcx') && models.some((m) => m.format === 'step');
}

/** While the scene mixes IFC5 and IFC/STEP models; "Got it" hides it until the models change. */
export function MixedFormatNotice({ root }: { root: AppRoot }) {
  const models = root.registry.models.value;
  const [dismissed, setDismissed] = useState<readonly unknown[] | null>(null);
  if (!mixesFormats(models) || dismissed === models) return null;
  return (
    <div class="host-card open-error" role="status" data-mixed-format-notice>
      <div class="host-card-title">{t('openError.mixedFormatTitle')}</div>
      <p class="host-card-body">{t('openError.mixedFormatBody')}</p>
      <div class="host-card-actions">
        <button type="button" class="host-button" onClick={() => setDismissed(models)}>
          {t('openError.gotIt')}
        </button>
      </div>
    </div>
  );
}

/** The files the last open refused, each with its reason, as text; until "Got it". */
export function RefusedNotice({ root }: { root: AppRoot }) {
  const texts = root.refusedFiles.value;
  if (texts.length === 0) return null;
  return (
    <div class="host-card open-error" role="alert" data-refused-notice>
      <div class="host-card-title">{t('openError.refusedTitle')}</div>
      {texts.map((text, i) => (
        <p key={i} class="host-card-body" data-refused-file>
          {text}
        </p>
      ))}
      <div class="host-card-actions">
        <button type="button" class="host-button" onClick={() => root.dismissRefused()}>
          {t('openError.gotIt')}
        </button>
      </div>
    </div>
  );
}

/** The card over a canvas that cannot draw. In the desktop it offers the native viewer again:
 *  the program lifts its graphics crash guard and restarts into it with the open files. */
export function WebGpuErrorCard({
  message,
  retryNative,
}: {
  message: string;
  retryNative?: (() => Promise<void>) | undefined;
}) {
  const [failure, setFailure] = useState<string | null>(null);
  const [asked, setAsked] = useState(false);
  const retry = (): void => {
    if (!retryNative) return;
    setAsked(true);
    setFailure(null);
    retryNative().catch((err: unknown) => {
      setAsked(false);
      setFailure(err instanceof Error ? err.message : String(err));
    });
  };
  return (
    <div class="host-card webgpu-error" role="alert" data-webgpu-error>
      <div class="host-card-title">{t('canvas.webgpu.title')}</div>
      <p class="host-card-body">{t('canvas.webgpu.body')}</p>
      <pre class="host-card-message">{message}</pre>
      <p class="host-card-hint">{t('canvas.webgpu.hint')}</p>
      {failure !== null && (
        <pre class="host-card-message" data-retry-native-error>
          {failure}
        </pre>
      )}
      {retryNative && (
        <div class="host-card-actions">
          <button
            type="button"
            class="host-button"
            data-retry-native
            disabled={asked}
            onClick={retry}
          >
            {t('canvas.webgpu.retryNative')}
          </button>
        </div>
      )}
    </div>
  );
}

/** "Nothing to simplify" or "Simplification failed" with its error, until dismissed. */
export function SimplifyNoticeCard() {
  const notice = simplifyNotice.value;
  if (!notice) return null;
  return (
    <div class="host-card open-error" role="alert" data-simplify-notice={notice.kind}>
      <div class="host-card-title">
        {t(
          notice.kind === 'nothing' ? 'loader.simplifyNothingTitle' : 'loader.simplifyFailedTitle',
        )}
      </div>
      {notice.kind === 'nothing' ? (
        <p class="host-card-body">{t('loader.simplifyNothingBody')}</p>
      ) : (
        <pre class="host-card-message">{notice.message}</pre>
      )}
      <div class="host-card-actions">
        <button type="button" class="host-button" onClick={() => (simplifyNotice.value = null)}>
          {t('openError.gotIt')}
        </button>
      </div>
    </div>
  );
}
