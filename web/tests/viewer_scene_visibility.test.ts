import { describe, expect, test } from 'vitest';
import { createScene, DEFAULT_GHOST_ALPHA } from '../src/viewer/renderer/scene';
import type { BatchDraw, VisibilityInput } from '../src/viewer/renderer/scene_contract';
import { box, GLASS, RED } from './viewer_scene_fixture';

/** One grey batch of four boxes (ids 1-4, 12 triangles each) and one glass batch (id 5). */
function scene() {
  const s = createScene();
  s.addMeshes(
    [1, 2, 3, 4].map((id) => box(id, { at: [id * 2, 0, 0] })),
    false,
  );
  s.addMeshes([box(5, { color: GLASS, at: [0, 5, 0] })], false);
  return s;
}

/** The draws as readable rows: ids drawn, alpha, kinds. */
function rows(draws: BatchDraw[]) {
  return draws.map((d) => {
    const ids = d.partial
      ? d.batch.ranges
          .filter((r) => d.partial!.indices.includes(d.batch.indices[r.firstIndex]!))
          .map((r) => r.id)
      : [...d.batch.slotIds];
    return {
      ids,
      alpha: Number(d.alpha.toFixed(3)),
      partial: d.partial !== null,
      transparent: d.transparent,
      ghost: d.ghost,
    };
  });
}

describe('hidden and isolated', () => {
  test('an isolation of half the elements of a batch draws a partial batch', () => {
    const s = scene();
    const draws = s.visibleDraws({ isolatedIds: new Set([2, 3]) });
    expect(draws).toHaveLength(1);
    const [d] = draws;
    expect(d!.partial).not.toBeNull();
    expect(d!.partial!.triangleCount).toBe(24);
    const r = d!.batch.ranges;
    expect([...d!.partial!.indices]).toEqual([
      ...d!.batch.indices.subarray(r[1]!.firstIndex, r[2]!.firstIndex + r[2]!.indexCount),
    ]);
  });

  test('the partial batch is cached across frames and dropped when the isolation clears', () => {
    const s = scene();
    const isolated = new Set([2, 3]);
    const first = s.visibleDraws({ isolatedIds: isolated })[0]!.partial;
    expect(s.visibleDraws({ isolatedIds: new Set([3, 2]) })[0]!.partial).toBe(first);
    expect(s.stats().partialBatches).toBe(1);
    const whole = s.visibleDraws({ isolatedIds: null });
    expect(whole.map((d) => d.partial)).toEqual([null, null]);
    expect(s.stats().partialBatches).toBe(0);
  });

  test.each<[string, VisibilityInput, ReturnType<typeof rows>]>([
    [
      'nothing hidden draws both batches whole',
      {},
      [
        { ids: [1, 2, 3, 4], alpha: 1, partial: false, transparent: false, ghost: false },
        { ids: [5], alpha: 0.4, partial: false, transparent: true, ghost: false },
      ],
    ],
    [
      'isolating a whole batch draws it whole and skips the other',
      { isolatedIds: new Set([1, 2, 3, 4]) },
      [{ ids: [1, 2, 3, 4], alpha: 1, partial: false, transparent: false, ghost: false }],
    ],
    [
      'hidden ids leave a partial batch',
      { hiddenIds: new Set([1, 5]) },
      [{ ids: [2, 3, 4], alpha: 1, partial: true, transparent: false, ghost: false }],
    ],
    [
      'hiding within an isolation can empty it',
      { isolatedIds: new Set([5]), hiddenIds: new Set([5]) },
      [],
    ],
  ])('%s', (_name, input, expected) => {
    expect(rows(scene().visibleDraws(input))).toEqual(expected);
  });

  test('a hidden set changed in place is noticed', () => {
    const s = scene();
    const hidden = new Set([1]);
    expect(rows(s.visibleDraws({ hiddenIds: hidden }))[0]!.ids).toEqual([2, 3, 4]);
    hidden.delete(1);
    hidden.add(2);
    expect(rows(s.visibleDraws({ hiddenIds: hidden }))[0]!.ids).toEqual([1, 3, 4]);
  });

  test('a caller-given version is trusted until it changes', () => {
    const s = scene();
    const hidden = new Set([1]);
    s.visibleDraws({ hiddenIds: hidden, version: 1 });
    hidden.add(2);
    expect(rows(s.visibleDraws({ hiddenIds: hidden, version: 1 }))[0]!.ids).toEqual([2, 3, 4]);
    expect(rows(s.visibleDraws({ hiddenIds: hidden, version: 2 }))[0]!.ids).toEqual([3, 4]);
  });
});

describe('alpha, X-ray and the transparent list', () => {
  test('X-ray ghosts the others, the excepted and the selected keep their own alpha', () => {
    const s = scene();
    const draws = rows(
      s.visibleDraws({ ghostExceptIds: new Set([1]), selectedIds: new Set([2, 5]) }),
    );
    expect(draws).toEqual([
      { ids: [1, 2], alpha: 1, partial: true, transparent: false, ghost: false },
      { ids: [3, 4], alpha: DEFAULT_GHOST_ALPHA, partial: true, transparent: true, ghost: true },
      { ids: [5], alpha: 0.4, partial: false, transparent: true, ghost: false },
    ]);
  });

  test('a given ghost alpha replaces the default', () => {
    const draws = scene().visibleDraws({ ghostExceptIds: new Set(), ghostAlpha: 0.3 });
    expect(draws.map((d) => [d.alpha, d.ghost])).toEqual([
      [0.3, true],
      [0.3, true],
    ]);
  });

  test('transparency overrides send only what they touch to the transparent list', () => {
    const draws = rows(
      scene().visibleDraws({
        transparencyOverrides: new Map([
          [1, 0.5],
          [5, 1],
        ]),
      }),
    );
    // Opaque whole, opaque partial, transparent partial, transparent whole, in that order.
    expect(draws).toEqual([
      { ids: [5], alpha: 1, partial: false, transparent: false, ghost: false },
      { ids: [2, 3, 4], alpha: 1, partial: true, transparent: false, ghost: false },
      { ids: [1], alpha: 0.5, partial: true, transparent: true, ghost: false },
    ]);
  });

  test('an override of 0.99 is opaque, anything below is transparent, 0 draws nothing', () => {
    const s = scene();
    const at = (alpha: number) =>
      rows(s.visibleDraws({ transparencyOverrides: new Map([[5, alpha]]) })).find((r) =>
        r.ids.includes(5),
      );
    expect(at(0.99)?.transparent).toBe(false);
    expect(at(0.98)?.transparent).toBe(true);
    expect(at(0)).toBeUndefined();
  });
});

describe('entity colours', () => {
  test('a colour override draws its entity apart with its colour and alpha', () => {
    const s = scene();
    const generation = s.colorGeneration;
    s.setEntityColor(3, [0, 0, 1, 0.5]);
    expect(s.colorGeneration).toBe(generation + 1);
    expect(s.entityColor(3)).toEqual([0, 0, 1, 0.5]);
    const draws = s.visibleDraws({});
    const blue = draws.find((d) => d.color)!;
    expect(blue.color).toEqual([0, 0, 1, 0.5]);
    expect(blue.transparent).toBe(true);
    expect(blue.partial!.triangleCount).toBe(12);
    expect(
      draws.filter((d) => d.batch === blue.batch && d !== blue)[0]!.partial!.triangleCount,
    ).toBe(36);
  });

  test('setting the same colour again changes nothing; clearing it does', () => {
    const s = scene();
    s.setEntityColor(3, RED);
    const g = s.colorGeneration;
    s.setEntityColor(3, [...RED]);
    expect(s.colorGeneration).toBe(g);
    s.setEntityColor(3, null);
    expect(s.colorGeneration).toBe(g + 1);
    expect(s.entityColor(3)).toBeNull();
  });

  test('changing colours drops the cached partial batches', () => {
    const s = scene();
    s.visibleDraws({ isolatedIds: new Set([1, 2]) });
    expect(s.stats().partialBatches).toBe(1);
    s.setEntityColor(4, RED);
    s.visibleDraws({ isolatedIds: new Set([1, 2, 4]) });
    // Only the new frame's partials remain (one per look of the grey batch).
    expect(s.stats().partialBatches).toBe(2);
  });

  test('emphasising overrides ghosts everything without one', () => {
    const s = scene();
    s.setEntityColor(2, RED);
    const draws = rows(s.visibleDraws({ emphasizeOverrides: true }));
    expect(draws.find((r) => r.ids.includes(2))!.ghost).toBe(false);
    expect(
      draws
        .filter((r) => r.ghost)
        .flatMap((r) => r.ids)
        .sort(),
    ).toEqual([1, 3, 4, 5]);
  });

  test('X-ray changes drop the cached partial batches', () => {
    const s = scene();
    const isolatedIds = new Set([1, 2]);
    const partialOf1 = (ghostExceptIds: Set<number> | null) =>
      s
        .visibleDraws({ isolatedIds, ghostExceptIds })
        .find((d) => d.partial && d.partial.indices[0] === d.batch.indices[0])!.partial;
    const before = partialOf1(new Set([1]));
    expect(partialOf1(new Set([1]))).toBe(before);
    expect(partialOf1(new Set([2]))).not.toBe(before);
  });
});

describe('one input record across frames', () => {
  test('a record kept by the caller and changed in place is seen in the next frame', async () => {
    const s = scene();
    const input = { hiddenIds: new Set([1]) };
    expect(rows(s.visibleDraws(input))[0]!.ids).toEqual([2, 3, 4]);
    await Promise.resolve();
    input.hiddenIds.add(2);
    expect(rows(s.visibleDraws(input))[0]!.ids).toEqual([3, 4]);
  });
});
