// Offers to stop a native load that has made no visible progress for a long time. A load epoch
// is watched while the hub's `loadProgress` says busy: every second the quiet time grows by the
// time since the last check (at most 2 s, so a machine waking from sleep does not count its
// sleep), and any new revision of the record sets it back to zero. Reaching the budget asks the
// user once; only a "stop" given while the very same load is still silent cancels it, so a load
// that moved on while the dialog was open is never stopped by a stale answer.

import { effect, type ReadonlySignal } from '@preact/signals';
import { errorText, invoke } from '../../platform/ipc';
import { postNotice } from '../../platform/features/notice/state';
import { tf, t } from '../../translations';
import { readLoadProgress, type LoadProgress } from '../bars/status_text';
import { confirmDialog, type ConfirmRequest } from '../../platform/ui/confirm_dialog';

export const CHECK_INTERVAL_MS = 1_000;
export const MAX_STEP_MS = 2_000;
const MIB = 1024 * 1024;

/** Quiet time allowed before asking: 2 minutes, plus one minute per 100 MiB of the largest file. */
export function quietBudgetMs(fileBytes: number): number {
  const mib = Math.max(0, fileBytes) / MIB;
  return 120_000 + (mib / 100) * 60_000;
}

export interface WatchdogDeps {
  confirm: (request: ConfirmRequest) => Promise<boolean>;
  cancel: (epoch: number) => Promise<unknown>;
  notify: (text: string) => void;
  now: () => number;
}

const defaultDeps: WatchdogDeps = {
  confirm: (request) => confirmDialog(request),
  cancel: (epoch) => invoke('native_load_cancel', { epoch }),
  notify: postNotice,
  now: () => Date.now(),
};

interface Run {
  epoch: number;
  revision: number;
  quietMs: number;
  lastCheck: number;
  asking: boolean;
  timer: ReturnType<typeof setInterval>;
}

/** Watches the load progress until the returned function is called. */
export function startLoadWatchdog(
  source: ReadonlySignal<unknown>,
  overrides: Partial<WatchdogDeps> = {},
): () => void {
  const deps = { ...defaultDeps, ...overrides };
  let run: Run | null = null;

  const stop = (): void => {
    if (run) clearInterval(run.timer);
    run = null;
  };

  const latest = (): LoadProgress | null => readLoadProgress(source.peek());

  const ask = (r: Run, p: LoadProgress): void => {
    r.asking = true;
    const askedRevision = p.revision;
    const request: ConfirmRequest = {
      title: tf('loadQuiet.title', { minutes: Math.round(r.quietMs / 60_000) }),
      body: tf('loadQuiet.body', { file: p.fileName }),
      confirmLabel: t('loadQuiet.stop'),
      cancelLabel: t('loadQuiet.wait'),
    };
    const settleWith = (): void => {
      r.asking = false;
      r.quietMs = 0;
      r.lastCheck = deps.now();
    };
    let answer: Promise<boolean>;
    try {
      answer = deps.confirm(request);
    } catch (err) {
      answer = Promise.reject(err);
    }
    answer.then(
      (stopLoad) => {
        settleWith();
        if (!stopLoad) return;
        const now = latest();
        if (run !== r || !now || !now.busy || now.epoch !== r.epoch) return;
        if (now.revision !== askedRevision) return;
        deps.cancel(r.epoch).catch((err: unknown) => deps.notify(errorText(err)));
      },
      (err: unknown) => {
        settleWith();
        deps.notify(errorText(err));
      },
    );
  };

  const check = (r: Run): void => {
    const p = latest();
    if (run !== r || !p || !p.busy || p.epoch !== r.epoch) return;
    const now = deps.now();
    if (p.revision !== r.revision) {
      r.revision = p.revision;
      r.quietMs = 0;
    } else {
      r.quietMs += Math.min(Math.max(0, now - r.lastCheck), MAX_STEP_MS);
    }
    r.lastCheck = now;
    if (!r.asking && r.quietMs >= quietBudgetMs(p.fileBytes)) ask(r, p);
  };

  const stopEffect = effect(() => {
    const p = readLoadProgress(source.value);
    if (!p || !p.busy) {
      stop();
      return;
    }
    if (run && run.epoch === p.epoch) return;
    stop();
    const r: Run = {
      epoch: p.epoch,
      revision: p.revision,
      quietMs: 0,
      lastCheck: deps.now(),
      asking: false,
      timer: setInterval(() => check(r), CHECK_INTERVAL_MS),
    };
    run = r;
  });

  return () => {
    stopEffect();
    stop();
  };
}
