import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { latestSender, startStudy, type SunPatch } from '../src/shell/tools/sun_study';
import { STUDY_STEP_HOURS } from '../src/viewer/sun/store';

/** A send whose answers the test gives by hand, in order. */
function manualSend() {
  const sent: SunPatch[] = [];
  const answers: { ok: () => void; fail: (e: unknown) => void }[] = [];
  const send = (patch: SunPatch) => {
    sent.push(patch);
    return new Promise<void>((ok, fail) => answers.push({ ok, fail }));
  };
  const answer = async (error?: unknown) => {
    const next = answers.shift()!;
    if (error === undefined) next.ok();
    else next.fail(error);
    await Promise.resolve();
    await Promise.resolve();
  };
  return { sent, send, answer };
}

describe('hour sender', () => {
  test('patches given while one is on its way collapse into the newest, sent next', async () => {
    const m = manualSend();
    const errors: unknown[] = [];
    const push = latestSender(m.send, (e) => errors.push(e));
    push({ hour: 7 });
    push({ hour: 8 });
    push({ enabled: true });
    push({ hour: 9 });
    expect(m.sent).toEqual([{ hour: 7 }]);
    await m.answer();
    expect(m.sent).toEqual([{ hour: 7 }, { hour: 9, enabled: true }]);
    await m.answer();
    push({ hour: 10 });
    expect(m.sent).toEqual([{ hour: 7 }, { hour: 9, enabled: true }, { hour: 10 }]);
    expect(errors).toEqual([]);
  });

  test('a failure is reported and drops what waited behind it; the next patch still goes', async () => {
    const m = manualSend();
    const errors: unknown[] = [];
    const push = latestSender(m.send, (e) => errors.push(e));
    push({ hour: 7 });
    push({ hour: 8 });
    await m.answer('settings file is read-only');
    expect(errors).toEqual(['settings file is read-only']);
    expect(m.sent).toEqual([{ hour: 7 }]);
    push({ hour: 11 });
    expect(m.sent).toEqual([{ hour: 7 }, { hour: 11 }]);
  });
});

describe('solar study', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test.each([
    [13, 13],
    [17.99, 17.99],
    [18, 6],
    [23.5, 6],
  ])('from %d it starts at %d with the sun switched on', (from, start) => {
    const m = manualSend();
    const hours: number[] = [];
    const stop = startStudy(
      from,
      m.send,
      (h) => hours.push(h),
      () => {},
    );
    expect(m.sent).toEqual([{ hour: start, enabled: true }]);
    expect(hours).toEqual([start]);
    stop();
  });

  test('each tick moves on one step; a tick finding the last hour unanswered is skipped', async () => {
    const m = manualSend();
    const stop = startStudy(
      10,
      m.send,
      () => {},
      () => {},
      { tickMs: 80 },
    );
    vi.advanceTimersByTime(80 * 3);
    expect(m.sent).toHaveLength(1);
    await m.answer();
    vi.advanceTimersByTime(80);
    expect(m.sent[1]!.hour).toBeCloseTo(10 + STUDY_STEP_HOURS, 9);
    await m.answer();
    vi.advanceTimersByTime(80);
    expect(m.sent[2]!.hour).toBeCloseTo(10 + 2 * STUDY_STEP_HOURS, 9);
    stop();
  });

  test('past 18:00 the day starts over at 6:00 plus the excess', async () => {
    const m = manualSend();
    const stop = startStudy(
      17.99,
      m.send,
      () => {},
      () => {},
      { tickMs: 80 },
    );
    await m.answer();
    vi.advanceTimersByTime(80);
    expect(m.sent[1]!.hour).toBeCloseTo(6 + (17.99 + STUDY_STEP_HOURS - 18), 9);
    stop();
  });

  test('after stop nothing more is sent, even once the last hour is answered', async () => {
    const m = manualSend();
    const stop = startStudy(
      9,
      m.send,
      () => {},
      () => {},
      { tickMs: 80 },
    );
    stop();
    await m.answer();
    vi.advanceTimersByTime(80 * 10);
    expect(m.sent).toHaveLength(1);
  });

  test('a window gone away ends the study at the next tick, and says so once', async () => {
    const m = manualSend();
    let open = true;
    let ended = 0;
    startStudy(
      9,
      m.send,
      () => {},
      () => {},
      {
        tickMs: 80,
        alive: () => open,
        onEnd: () => ended++,
      },
    );
    await m.answer();
    vi.advanceTimersByTime(80);
    expect(m.sent).toHaveLength(2);
    await m.answer();
    open = false;
    vi.advanceTimersByTime(80 * 10);
    expect(m.sent).toHaveLength(2);
    expect(ended).toBe(1);
  });

  test('a failing send stops the study and reports the error once', async () => {
    const m = manualSend();
    const errors: unknown[] = [];
    startStudy(
      9,
      m.send,
      () => {},
      (e) => errors.push(e),
      { tickMs: 80 },
    );
    await m.answer('renderer gone');
    vi.advanceTimersByTime(80 * 10);
    expect(errors).toEqual(['renderer gone']);
    expect(m.sent).toHaveLength(1);
  });
});
