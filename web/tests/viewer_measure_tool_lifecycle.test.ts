import { describe, expect, test, vi } from 'vitest';
import { signal } from '@preact/signals';
import { AnnotationHistory } from '../src/viewer/measure/history';
import {
  clearMeasurementsAndMarkup,
  followPrecise,
  IdleWarmUp,
  shiftSaved,
  warmUpRaycast,
  type WarmUpDeps,
} from '../src/viewer/measure/lifecycle';
import { MeasureStore } from '../src/viewer/measure/store';

describe('measuring and the page', () => {
  test('leaving precise mode turns an active tool off, finishing its chain', () => {
    const store = new MeasureStore(new AnnotationHistory());
    const precise = signal(true);
    const stop = followPrecise(store, () => precise.value);
    store.start('distance');
    store.addPoint([0, 0, 0]);
    store.addPoint([1, 0, 0]);
    precise.value = false;
    expect(store.state.value.active).toBe(false);
    expect(store.state.value.chains).toHaveLength(1);
    stop();
  });

  test('clearing measurements and markup is one undo step', () => {
    const history = new AnnotationHistory();
    const store = new MeasureStore(history);
    let drawings = 2;
    history.register('markup', { undo: () => (drawings = 2), redo: () => (drawings = 0) });
    store.start('distance');
    store.addPoint([0, 0, 0]);
    store.addPoint([1, 0, 0]);
    store.finishChain();
    const depth = history.depth;
    clearMeasurementsAndMarkup(store, history, () => {
      drawings = 0;
      history.record('markup');
    });
    expect(history.depth).toBe(depth + 1);
    expect(store.state.value.chains).toEqual([]);
    history.undo();
    expect(store.state.value.chains).toHaveLength(1);
    expect(drawings).toBe(2);
  });

  test('a saved view is moved by the difference of the frame offsets', () => {
    const moved = shiftSaved(
      {
        chains: [
          {
            type: 'project',
            pts: [[0, 0, 0]],
            axisLine: [
              [1, 0, 0],
              [2, 0, 0],
            ],
          },
        ],
        faces: [{ corners: [[0, 1, 0]], normal: [0, 1, 0] }],
        bolts: [
          { centers: [[0, 0, 1]], plane: { point: [0, 0, 0], normal: [0, 0, 1], entity: 3 } },
        ],
      },
      [10, 0, -5],
    );
    expect(moved.chains[0]!.pts).toEqual([[10, 0, -5]]);
    expect(moved.chains[0]!.axisLine).toEqual([
      [11, 0, -5],
      [12, 0, -5],
    ]);
    expect(moved.faces[0]).toEqual({ corners: [[10, 1, -5]], normal: [0, 1, 0] });
    expect(moved.bolts[0]!.plane).toEqual({ point: [10, 0, -5], normal: [0, 0, 1], entity: 3 });
  });
});

function warmDeps(patch: Partial<WarmUpDeps> = {}) {
  let clock = 0;
  const stages: string[] = [];
  const deps: WarmUpDeps = {
    triangleCount: () => 1000,
    entityIds: () => [1, 2, 3],
    entityBounds: () => {
      clock += 5;
    },
    castCentre: () => {
      clock += 50;
    },
    isCurrent: () => true,
    showStage: (text, percent) => stages.push(`${text} ${percent}`),
    hideStage: () => stages.push('hidden'),
    stageText: () => 'Building BVH tree — please wait…',
    now: () => clock,
    sleep: async () => {},
    ...patch,
  };
  return { deps, stages, tick: (ms: number) => (clock += ms) };
}

describe('ray-cast warm-up', () => {
  test.each([
    ['precise', 1000, true],
    ['idle', 1000, false],
    ['idle', 5_000_001, true],
  ] as const)('%s with %s triangles shows the stage: %s', async (reason, triangles, shown) => {
    const { deps, stages } = warmDeps({ triangleCount: () => triangles });
    expect(await warmUpRaycast(deps, reason)).toEqual({ ok: true, slow: false });
    expect(stages).toEqual(shown ? ['Building BVH tree — please wait… 99', 'hidden'] : []);
  });

  test.each([
    [200, false],
    [201, true],
  ])('a second cast of %s ms marks the scene slow: %s', async (ms, slow) => {
    let casts = 0;
    const w = warmDeps({ castCentre: () => void (++casts === 2 && w.tick(ms)) });
    expect(await warmUpRaycast(w.deps, 'idle')).toEqual({ ok: true, slow });
  });

  test('a scene change gives up', async () => {
    let current = true;
    const castCentre = vi.fn();
    const { deps, stages } = warmDeps({
      isCurrent: () => current,
      entityBounds: () => {
        current = false;
      },
      castCentre,
    });
    expect(await warmUpRaycast(deps, 'precise')).toEqual({ ok: false });
    expect(castCentre).not.toHaveBeenCalled();
    expect(stages.at(-1)).toBe('hidden');
  });

  test('the quiet-time warm-up waits 400 ms and while the page is busy', async () => {
    const timers: { run: () => void; ms: number }[] = [];
    let busy = true;
    const onResult = vi.fn();
    const { deps } = warmDeps();
    const idle = new IdleWarmUp({
      ...deps,
      busy: () => busy,
      setTimer: (run, ms) => {
        timers.push({ run, ms });
        return () => {};
      },
      onResult,
    });
    idle.sceneSettled();
    expect(timers.map((t) => t.ms)).toEqual([400]);
    timers.shift()!.run();
    expect(timers).toHaveLength(1);
    busy = false;
    timers.shift()!.run();
    await Promise.resolve();
    await Promise.resolve();
    expect(onResult).toHaveBeenCalledWith({ ok: true, slow: false });
  });
});
