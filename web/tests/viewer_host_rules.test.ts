import { afterEach, describe, expect, test, vi } from 'vitest';
import { calmColor } from '../src/shell/host/calm_color';
import { dropMode, isAcceptedName } from '../src/shell/host/drop';
import {
  federationTranslations,
  frameOrigin,
  referenceInfo,
  type PlacedModel,
} from '../src/shell/host/federation_placement';
import { classifyLoadError } from '../src/shell/host/open_errors';
import { stageIndex } from '../src/shell/host/stages';
import { startStallWatchdog, stallBudgetMs } from '../src/shell/host/stall_watchdog';
import type { Rgba } from '../src/viewer/types';
import { info } from './viewer_host_fakes';

afterEach(() => {
  vi.useRealTimers();
});

describe('the calm colour presentation', () => {
  // Worked by hand from the rule: a = smoothstep(0.5, 0.95, max) × smoothstep(0.1, 0.5, spread).
  test('a saturated red is pulled towards its grey and darkened', () => {
    const [r, g, b, a] = calmColor([1, 0, 0, 0.4]);
    // max 1 → 1; spread 1 → 1; a = 1; L = 0.2126.
    const k = 0.18;
    expect(r).toBeCloseTo((1 * (1 - k) + 0.2126 * k) * 0.88, 12);
    expect(g).toBeCloseTo(0.2126 * k * 0.88, 12);
    expect(b).toBeCloseTo(0.2126 * k * 0.88, 12);
    expect(a).toBe(0.4);
  });

  test('a half-strength colour gets a partial weight', () => {
    // max 0.725 → t = 0.5, s1 = 0.5; spread 0.3 → t = 0.5, s2 = 0.5; a = 0.25.
    const [r, g, b] = calmColor([0.725, 0.425, 0.425, 1]);
    const a = 0.25;
    const lum = 0.2126 * 0.725 + 0.7152 * 0.425 + 0.0722 * 0.425;
    const soft = (c: number) => (c * (1 - 0.18 * a) + lum * 0.18 * a) * (1 - 0.12 * a);
    expect(r).toBeCloseTo(soft(0.725), 12);
    expect(g).toBeCloseTo(soft(0.425), 12);
    expect(b).toBeCloseTo(soft(0.425), 12);
  });

  test.each<[string, Rgba]>([
    ['a grey', [0.8, 0.8, 0.8, 1]],
    ['a dark colour', [0.5, 0.1, 0.1, 1]],
    ['a pale tint', [0.95, 0.9, 0.88, 1]],
  ])('%s stays as it is', (_name, color) => {
    expect(calmColor(color)).toEqual(color);
  });
});

describe('federation placement', () => {
  const model = (
    modelIndex: number,
    shift: [number, number, number],
    extra: object = {},
    complete = true,
  ): PlacedModel => ({
    modelIndex,
    info: info(shift, extra),
    complete,
  });

  test('the frame origin adds the relative-to-centre offset turned Y-up', () => {
    expect(frameOrigin(info([1, 2, 3], { rtcOffset: { x: 10, y: 20, z: 30 } }))).toEqual([
      11, 32, -17,
    ]);
  });

  test.each([
    ['the earliest model without any offset', [model(0, [100, 0, 0]), model(1, [0, 0, 0])], 0],
    [
      'the earliest model with an offset wins',
      [model(0, [100, 0, 0]), model(1, [0, 0, 0], { rtcOffset: { x: 1, y: 0, z: 0 } })],
      1,
    ],
    [
      'only completed loads while there are any',
      [model(0, [5, 0, 0], { rtcOffset: { x: 1, y: 0, z: 0 } }, false), model(1, [7, 0, 0])],
      1,
    ],
    ['an unfinished load when none has finished', [model(0, [5, 0, 0], {}, false)], 0],
  ])('reference: %s', (_name, models, want) => {
    expect(referenceInfo(models)).toBe(models[want]!.info);
  });

  test('each model is translated by its origin minus the reference origin', () => {
    const models = [
      model(0, [100, 0, 50]),
      model(1, [130, 2, 40]),
      { modelIndex: 2, info: null, complete: false },
    ];
    const t = federationTranslations(models);
    expect([...t.entries()]).toEqual([
      [0, [0, 0, 0]],
      [1, [30, 2, -10]],
    ]);
  });
});

describe('the loader stage', () => {
  // Cumulative shares of 3,270: 5.50, 17.13, 36.09, 48.93, 72.78, 85.63, 95.11, 100 %.
  test.each([
    [0, 0],
    [5.4, 0],
    [5.6, 1],
    [36, 2],
    [36.1, 3],
    [72.7, 4],
    [85.7, 6],
    [99, 7],
    [100, 7],
    [140, 7],
  ])('at %s %% the stage is %s', (percent, stage) => {
    expect(stageIndex(percent)).toBe(stage);
  });
});

describe('the stall watchdog', () => {
  test('a 500 MiB load quiet for 420,000 ms prompts, not sooner', async () => {
    vi.useFakeTimers();
    expect(stallBudgetMs(500)).toBe(420_000);
    const onStall = vi.fn();
    const dog = startStallWatchdog({
      sizeMib: 500,
      signature: () => 'same',
      onStall,
      onResume: () => {},
    });
    await vi.advanceTimersByTimeAsync(419_000);
    expect(onStall).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(onStall).toHaveBeenCalledWith(7);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(onStall).toHaveBeenCalledTimes(1);
    dog.stop();
  });

  test('progress resets the quiet time and hides the prompt; Wait starts it again', async () => {
    vi.useFakeTimers();
    let sig = 'a';
    const onStall = vi.fn();
    const onResume = vi.fn();
    const dog = startStallWatchdog({ sizeMib: 0, signature: () => sig, onStall, onResume });
    await vi.advanceTimersByTimeAsync(100_000);
    sig = 'b';
    // The check that sees the change starts the quiet time again.
    await vi.advanceTimersByTimeAsync(120_000);
    expect(onStall).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(onStall).toHaveBeenCalledTimes(1);
    sig = 'c';
    await vi.advanceTimersByTimeAsync(1_000);
    expect(onResume).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(onStall).toHaveBeenCalledTimes(2);
    dog.wait();
    await vi.advanceTimersByTimeAsync(119_000);
    expect(onStall).toHaveBeenCalledTimes(2);
    dog.stop();
  });

  test('a page that slept counts at most 2 s per check', async () => {
    vi.useFakeTimers();
    let now = 0;
    const onStall = vi.fn();
    const dog = startStallWatchdog({
      sizeMib: 0,
      signature: () => 'same',
      onStall,
      onResume: () => {},
      now: () => now,
    });
    now = 10 * 60_000; // ten minutes pass in one tick
    await vi.advanceTimersByTimeAsync(1_000);
    expect(onStall).not.toHaveBeenCalled();
    dog.stop();
  });
});

describe('the notice of a failed load', () => {
  test.each([
    [
      new Error("Failed to execute 'createBuffer' on 'GPUDevice': createBuffer failed"),
      'gpu-memory',
    ],
    [new Error('Buffer size is too large for the implementation'), 'gpu-memory'],
    [new Error('WebGPU out of memory while uploading geometry'), 'gpu-memory'],
    [new RangeError('Array buffer allocation failed'), 'too-large'],
    [new RangeError('Invalid array length'), 'too-large'],
    [new Error('Invalid array length'), 'generic'],
    [new Error('Packed shard stream failed for native-0-1'), 'generic'],
    ['RangeError: array buffer length exceeded', 'too-large'],
  ])('%s → %s', (err, kind) => {
    expect(classifyLoadError(err)).toBe(kind);
  });
});

describe('dropped files', () => {
  test.each([
    ['right', 0, 'new'],
    ['right', 1, 'add'],
    ['left', 2, 'new'],
  ] as const)('a drop on the %s half with %s model(s) open opens as %s', (side, open, mode) => {
    expect(dropMode(side, open)).toBe(mode);
  });

  test.each([
    ['house.IFC', true],
    ['layer.ifcx', true],
    ['archive.ifczip', true],
    ['scan.e57', true],
    ['model.glb', true],
    ['site.quovixfed.json', true],
    ['notes.json', false],
    ['photo.png', false],
  ])('%s is accepted: %s', (name, ok) => {
    expect(isAcceptedName(name)).toBe(ok);
  });
});
