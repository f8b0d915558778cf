import { signal } from '@preact/signals';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { ConfirmRequest } from '../src/platform/ui/confirm_dialog';
import { quietBudgetMs, startLoadWatchdog } from '../src/shell/layout/load_watchdog';

const MIB = 1024 * 1024;

interface Asked {
  request: ConfirmRequest;
  answer: (stop: boolean) => void;
  fail: (err: unknown) => void;
}

let asked: Asked[];
let cancelled: number[];
let notices: string[];
let stop: (() => void) | null;
const progress = signal<unknown>(null);

function busy(revision: number, extra: Record<string, unknown> = {}) {
  return {
    epoch: 7,
    revision,
    fileBytes: 500 * MIB,
    busy: true,
    cancelled: false,
    total: 1,
    finished: 0,
    errors: 0,
    fileName: 'Tower.ifc',
    message: 'Preparing model…',
    ...extra,
  };
}

function start(): void {
  stop = startLoadWatchdog(progress, {
    confirm: (request) =>
      new Promise<boolean>((resolve, reject) => {
        asked.push({ request, answer: resolve, fail: reject });
      }),
    cancel: (epoch) => {
      cancelled.push(epoch);
      return Promise.resolve(null);
    },
    notify: (text) => notices.push(text),
  });
}

async function flush(): Promise<void> {
  await vi.advanceTimersByTimeAsync(0);
}

beforeEach(() => {
  vi.useFakeTimers();
  asked = [];
  cancelled = [];
  notices = [];
  progress.value = null;
  stop = null;
});

afterEach(() => {
  stop?.();
  vi.useRealTimers();
});

describe('the no-progress budget', () => {
  test.each([
    [0, 120_000],
    [100 * MIB, 180_000],
    [500 * MIB, 420_000],
    [50 * MIB, 150_000],
  ])('%d bytes: %d ms', (bytes, ms) => {
    expect(quietBudgetMs(bytes)).toBe(ms);
  });
});

describe('the no-progress watchdog', () => {
  test('a silent load asks once, at the budget, with the quiet minutes and the file', async () => {
    progress.value = busy(3);
    start();
    await vi.advanceTimersByTimeAsync(419_000);
    expect(asked).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(asked).toHaveLength(1);
    expect(asked[0]!.request).toEqual({
      title: 'No loading progress for 7 min',
      body: '{file} has shown no progress for a long time. A very large model may still be working; a stuck load can be stopped.'.replace(
        '{file}',
        'Tower.ifc',
      ),
      confirmLabel: 'Stop loading',
      cancelLabel: 'Keep waiting',
    });
    // The dialog stays up: no second one however long it waits.
    await vi.advanceTimersByTimeAsync(1_000_000);
    expect(asked).toHaveLength(1);
  });

  test('a load whose revision keeps changing never asks', async () => {
    progress.value = busy(0);
    start();
    for (let i = 1; i <= 900; i++) {
      await vi.advanceTimersByTimeAsync(1_000);
      if (i % 60 === 0) progress.value = busy(i);
    }
    expect(asked).toHaveLength(0);
  });

  test('stop cancels the same silent load by its epoch', async () => {
    progress.value = busy(3);
    start();
    await vi.advanceTimersByTimeAsync(420_000);
    asked[0]!.answer(true);
    await flush();
    expect(cancelled).toEqual([7]);
  });

  test.each([
    ['its revision moved while asking', busy(4)],
    ['it finished', busy(3, { busy: false })],
    ['another epoch started', busy(3, { epoch: 8 })],
  ])('stop does nothing when %s', async (_name, later) => {
    progress.value = busy(3);
    start();
    await vi.advanceTimersByTimeAsync(420_000);
    progress.value = later;
    asked[0]!.answer(true);
    await flush();
    expect(cancelled).toEqual([]);
  });

  test('keep waiting starts the quiet time again', async () => {
    progress.value = busy(3);
    start();
    await vi.advanceTimersByTimeAsync(420_000);
    asked[0]!.answer(false);
    await flush();
    await vi.advanceTimersByTimeAsync(419_000);
    expect(asked).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(asked).toHaveLength(2);
    expect(cancelled).toEqual([]);
  });

  test('a failing dialog keeps waiting and posts its error', async () => {
    progress.value = busy(3);
    start();
    await vi.advanceTimersByTimeAsync(420_000);
    asked[0]!.fail(new Error('no dialog here'));
    await flush();
    expect(notices).toEqual(['no dialog here']);
    expect(cancelled).toEqual([]);
    await vi.advanceTimersByTimeAsync(419_000);
    expect(asked).toHaveLength(1);
  });

  test('a sleeping machine counts at most 2 s per check', async () => {
    progress.value = busy(3, { fileBytes: 0 });
    start();
    await vi.advanceTimersByTimeAsync(110_000);
    // An hour asleep: the clock jumps, one check follows.
    vi.setSystemTime(Date.now() + 3_600_000);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(asked).toHaveLength(0);
    // 110 s + 2 s so far: eight more quiet seconds reach the two minutes.
    await vi.advanceTimersByTimeAsync(7_000);
    expect(asked).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(asked).toHaveLength(1);
  });

  test('the watch ends when the load stops being busy, and a new epoch starts afresh', async () => {
    progress.value = busy(3);
    start();
    await vi.advanceTimersByTimeAsync(400_000);
    progress.value = busy(3, { busy: false });
    await vi.advanceTimersByTimeAsync(100_000);
    progress.value = busy(3, { epoch: 8 });
    await vi.advanceTimersByTimeAsync(419_000);
    expect(asked).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(asked).toHaveLength(1);
    asked[0]!.answer(true);
    await flush();
    expect(cancelled).toEqual([8]);
  });
});
