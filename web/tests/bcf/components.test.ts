// The page's selection, visibility and colours as BCF components and back, through a small
// GlobalId lookup: unknown elements are left out, colours keep their alpha, isolation round-trips.
import { describe, expect, test } from 'vitest';
import type { BcfComponents } from '../../src/data/bcf';
import {
  captureComponents,
  restorePlan,
  type PageComponents,
} from '../../src/viewer/saved_view/components';

// Global ids 101..104 in one model; 999 has no GlobalId.
const GUIDS = new Map<number, string>([
  [101, '1XbKhGD91DvhOpYZbhzGTI'],
  [102, '2O2Fr$t4X7Zf8NOew3FLOH'],
  [103, '0K7w7JSQb1oBb$4B5nqXj5'],
  [104, '3cUkl32yn9qRSPvBJVyWYp'],
]);
const guidOf = (id: number) => GUIDS.get(id) ?? '';
const idOf = (g: string) => [...GUIDS].find(([, v]) => v === g)?.[0] ?? null;
const g = (id: number) => ({ ifcGuid: GUIDS.get(id)! });

const page = (more: Partial<PageComponents>): PageComponents => ({
  selected: [],
  hidden: [],
  isolated: null,
  colors: [],
  ...more,
});

describe('capturing components', () => {
  test.each<[string, Partial<PageComponents>, BcfComponents]>([
    ['nothing', {}, { visibility: { defaultVisibility: true, exceptions: [] } }],
    [
      'selection and hiding, unknown and repeated ids dropped',
      { selected: [102, 999, 101, 102], hidden: [103, 999] },
      {
        selection: [g(102), g(101)],
        visibility: { defaultVisibility: true, exceptions: [g(103)] },
      },
    ],
    [
      'isolation keeps the isolated that are not hidden',
      { isolated: new Set([101, 102, 104]), hidden: [102] },
      { visibility: { defaultVisibility: false, exceptions: [g(101), g(104)] } },
    ],
    [
      'colours grouped as upper-case AARRGGBB',
      {
        colors: [
          [101, 0xff3333, 255],
          [102, 0xff3333, 255],
          [103, 0x00a0ff, 128],
          [999, 0x123456, 255],
        ],
      },
      {
        visibility: { defaultVisibility: true, exceptions: [] },
        coloring: [
          { color: 'FFFF3333', components: [g(101), g(102)] },
          { color: '8000A0FF', components: [g(103)] },
        ],
      },
    ],
  ])('%s', (_name, state, expected) => {
    expect(captureComponents(page(state), guidOf)).toEqual(expected);
  });
});

describe('restoring components', () => {
  test('hidden exceptions, selection in order, colours with alpha', () => {
    const plan = restorePlan(
      {
        selection: [g(104), g(101), { ifcGuid: '0000000000000000000000' }],
        visibility: { defaultVisibility: true, exceptions: [g(102), g(103)] },
        coloring: [
          { color: 'FF3333', components: [g(101)] },
          { color: '80FF3333', components: [g(102), { ifcGuid: 'unknown' }] },
          { color: '00FF00', components: [{ ifcGuid: 'unknown' }] },
        ],
      },
      idOf,
    );
    expect(plan).toEqual({
      colors: [
        [0xff3333, [101], 255],
        [0xff3333, [102], 128],
      ],
      hide: [102, 103],
      isolate: null,
      select: [104, 101],
    });
  });

  test('default-hidden visibility isolates its exceptions; no components clears everything', () => {
    expect(
      restorePlan({ visibility: { defaultVisibility: false, exceptions: [g(103)] } }, idOf),
    ).toEqual({ colors: null, hide: [], isolate: [103], select: [] });
    expect(restorePlan(undefined, idOf)).toEqual({
      colors: null,
      hide: [],
      isolate: null,
      select: [],
    });
  });

  test('a capture restores to the same page state', () => {
    const state = page({ selected: [103], isolated: [101, 104], hidden: [104] });
    const plan = restorePlan(captureComponents(state, guidOf), idOf);
    expect(plan).toMatchObject({ isolate: [101], select: [103], hide: [] });
  });

  test.each(['FFF', 'GG0000', '1234567', ''])('colour %j is refused', (color) => {
    expect(() => restorePlan({ coloring: [{ color, components: [g(101)] }] }, idOf)).toThrow(
      'Invalid BCF component color',
    );
  });
});
