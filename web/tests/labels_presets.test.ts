// Label values and label presets: the value list, number texts, saving over a name in other
// letter case, imports (names, ids, unreadable files) and the rule check an imported preset's
// rules must pass before they may run.

import { afterEach, describe, expect, test, vi } from 'vitest';
import type { FilterRule } from '../src/data/filter/rules';
import {
  DEFAULT_LABEL_SETTINGS,
  labelSettings,
  labelText,
  valueNames,
} from '../src/data/sync/labels';
import { EntityListStore } from '../src/data/sync/store';
import { presetImportMessage } from '../src/panels/labels/import_message';
import { labelTypeChoices } from '../src/panels/labels/LabelsPanel';
import {
  overlayCandidates,
  placeLabels,
  type LabelAnchor,
  type OverlayView,
  type Vec3,
} from '../src/viewer/labels/overlay';
import {
  applyLabelPreset,
  checkedRules,
  exportAllLabelPresets,
  exportLabelPreset,
  currentLabelPreset,
  importLabelPresets,
  LABEL_PRESETS_KEY,
  labelPresetFileName,
  labelPresets,
  loadLabelPresets,
  normaliseLabelPreset,
  saveLabelPreset,
  type FilterSink,
} from '../src/panels/labels/presets';
import { installBridge } from './fake_bridge';
import { pageModel } from './page_model';

afterEach(() => {
  labelPresets.value = [];
  currentLabelPreset.value = null;
  labelSettings.value = DEFAULT_LABEL_SETTINGS;
  window.localStorage.clear();
  vi.restoreAllMocks();
});

const wallRule: FilterRule = { kind: 'ifcType', values: ['IfcWall'], op: 'in' };

function sink() {
  const calls: string[] = [];
  const filter: FilterSink = {
    setRules: (rules, comb) => calls.push(`rules ${comb} ${rules.length}`),
    run: () => {
      calls.push('run');
    },
  };
  return { calls, filter };
}

describe('label values', () => {
  test.each<[string, string[]]>([
    [' Name , ,Tag ', ['Name', 'Tag']],
    ['Name', ['Name']],
    [' , ,', []],
  ])('%j asks for %j', (list, names) => {
    expect(valueNames(list)).toEqual(names);
  });

  test.each<[unknown, string | null]>([
    [3, '3'],
    [2.345, '2.35'],
    [-0.5, '-0.50'],
    [{ value: 12 }, '12'],
    ['', null],
    [true, 'true'],
  ])('%j prints %j', (value, text) => {
    expect(labelText(value)).toBe(text);
  });

  test('the type picker leaves out spatial structure, openings, grids and annotations', () => {
    const store = new EntityListStore(
      'IFC4',
      [
        'IfcWall',
        'IfcSite',
        'IfcOpeningElement',
        'IFCWALL',
        'IfcDoor',
        'IfcGridAxis',
        'IfcAnnotation',
      ].map((type, i) => ({ expressId: i + 1, type, name: '', globalId: '', hasGeometry: true })),
    );
    expect(labelTypeChoices([pageModel({ store })])).toEqual(['IfcDoor', 'IfcWall']);
    // Records without geometry (units, relationships) are never offered.
    const placed = pageModel({ store, offset: 100, meshIds: new Set([101, 105]) });
    expect(labelTypeChoices([placed])).toEqual(['IfcDoor', 'IfcWall']);
    expect(labelTypeChoices([pageModel({ store, meshIds: new Set([1]) })])).toEqual(['IfcWall']);
  });
});

describe('label presets', () => {
  test('saving under an existing name in other letter case replaces it and keeps its id', () => {
    labelSettings.value = { ...DEFAULT_LABEL_SETTINGS, properties: 'Name, Tag' };
    const first = saveLabelPreset('Walls', [wallRule], 'AND')!;
    labelSettings.value = { ...DEFAULT_LABEL_SETTINGS, properties: 'LoadBearing' };
    const second = saveLabelPreset(' WALLS ', [], 'OR')!;
    expect(second.id).toBe(first.id);
    expect(labelPresets.peek()).toHaveLength(1);
    expect(labelPresets.peek()[0]).toMatchObject({
      name: 'WALLS',
      combinator: 'OR',
      config: { properties: 'LoadBearing' },
    });
    expect(saveLabelPreset('   ', [], 'AND')).toBeNull();
    // What was stored reads back the same.
    const stored = JSON.parse(window.localStorage.getItem(LABEL_PRESETS_KEY)!);
    expect(stored.version).toBe(1);
    labelPresets.value = [];
    expect(loadLabelPresets().map((p) => p.id)).toEqual([first.id]);
  });

  test('an imported name that exists gets " (imported)" and a new id', () => {
    saveLabelPreset('Walls', [wallRule], 'AND');
    const existing = labelPresets.peek()[0]!;
    const file = JSON.stringify({ version: 1, presets: [{ ...existing, name: 'walls' }] });
    expect(importLabelPresets(file)).toEqual({ ok: true, added: 1 });
    const [a, b] = labelPresets.peek();
    expect(b!.name).toBe('walls (imported)');
    expect(b!.id).not.toBe(a!.id);
  });

  test.each<[string, string]>([
    ['{ not json', 'Could not read that file.'],
    ['{"labels": []}', 'Could not read that file.'],
    ['[{"name": "no config"}]', 'No presets found in that file.'],
    ['[{"config": {}}]', 'Imported presets: 1'],
  ])('importing %j says %j', (text, message) => {
    expect(presetImportMessage(importLabelPresets(text))).toBe(message);
  });

  test('a stored preset takes defaults for what it lacks', () => {
    expect(normaliseLabelPreset({ config: { source: 'selected', bgEnabled: 0 } })).toMatchObject({
      name: 'Preset',
      id: expect.any(String),
      combinator: 'AND',
      config: {
        source: 'type',
        properties: 'Name',
        textColor: '#111827',
        bgColor: '#ffffff',
        bgEnabled: true,
      },
      rules: [],
    });
  });

  test('applying loads the settings, runs the filter with the rules, and turns labels on', async () => {
    labelSettings.value = { ...DEFAULT_LABEL_SETTINGS, source: 'filter', properties: 'Tag' };
    const saved = saveLabelPreset('Tags', [wallRule], 'OR')!;
    labelSettings.value = DEFAULT_LABEL_SETTINGS;
    const { calls, filter } = sink();
    expect(await applyLabelPreset(saved.id, filter)).toBeNull();
    expect(calls).toEqual(['rules OR 1', 'run']);
    expect(labelSettings.peek()).toMatchObject({
      enabled: true,
      source: 'filter',
      properties: 'Tag',
    });
  });

  test.each<[string, unknown]>([
    [
      'a pattern the regex guard refuses',
      { kind: 'name', op: 'contains', value: '(a+)+$', regex: true },
    ],
    ['a pattern too long', { kind: 'name', op: 'contains', value: 'a'.repeat(300), regex: true }],
    ['an unknown rule kind', { kind: 'shell', value: 'rm -rf /' }],
    ['a regex on a kind that takes none', { kind: 'elevation', op: 'gt', value: 1, regex: true }],
  ])(
    'an imported preset with %s shows "Invalid filter rule" and never runs',
    async (_label, rule) => {
      vi.spyOn(console, 'warn').mockImplementation(() => {});
      importLabelPresets(
        JSON.stringify([{ name: 'Bad', config: { source: 'filter' }, rules: [rule] }]),
      );
      const bad = labelPresets.peek()[0]!;
      expect(checkedRules(bad)).toBeNull();
      const { calls, filter } = sink();
      expect(await applyLabelPreset(bad.id, filter)).toBe('Invalid filter rule');
      expect(calls).toEqual([]);
      expect(labelSettings.peek()).toBe(DEFAULT_LABEL_SETTINGS);
    },
  );

  test('a safe pattern passes the same check', () => {
    importLabelPresets(
      JSON.stringify([
        {
          name: 'Ok',
          config: {},
          rules: [{ kind: 'name', op: 'contains', value: '^wall', regex: true }],
        },
      ]),
    );
    expect(checkedRules(labelPresets.peek()[0]!)).toHaveLength(1);
  });

  test.each([
    ['Walls by name', 'Walls_by_name.labels.json'],
    ['a/b:c', 'a_b_c.labels.json'],
    ['', 'labels.labels.json'],
  ])('preset %j exports as %j', (name, file) => {
    expect(labelPresetFileName(name)).toBe(file);
  });
});

describe('the web viewer overlay', () => {
  // The eye at the origin looking down -z; a point at depth d lands at canvas x = 400 + 100·x/d.
  const view = (cut: (p: Vec3) => boolean = () => false): OverlayView => ({
    width: 800,
    height: 600,
    eye: [0, 0, 0],
    project: ([x, y, z]) => (z >= 0 ? null : { x: 400 + (100 * x) / -z, y: 300 - (100 * y) / -z }),
    cut,
  });
  // Element i + 1 sits i + 1 units in front of the eye, shuffled so order in the list is not depth.
  const row = (n: number): LabelAnchor[] =>
    Array.from({ length: n }, (_, i) => ({ id: i + 1, centre: [0, 0, -(i + 1)] as Vec3 })).sort(
      (a, b) => ((a.id * 7919) % 400) - ((b.id * 7919) % 400),
    );
  const ids = (labels: { id: number }[]) => labels.map((l) => l.id).sort((a, b) => a - b);
  const range = (from: number, to: number) =>
    Array.from({ length: to - from + 1 }, (_, i) => from + i);

  test('of 400 labelled elements on screen the 350 nearest are drawn', () => {
    expect(ids(placeLabels(row(400), view()))).toEqual(range(1, 350));
    expect(placeLabels(row(350), view())).toHaveLength(350);
  });

  test('cut, behind the eye and off the canvas go before the nearest are counted', () => {
    const anchors: LabelAnchor[] = [
      ...row(400),
      // Both nearer than most of the row: only the checks keep them out.
      { id: 1001, centre: [0, 0, 30] }, // behind the eye
      { id: 1002, centre: [200, 0, -25] }, // x = 1200: right of the canvas
    ];
    // A section removes what lies within 20 units in front of the eye.
    const placed = placeLabels(
      anchors,
      view(([, , z]) => z < 0 && z > -21),
    );
    expect(ids(placed)).toEqual(range(21, 370));
    expect(placed.find((l) => l.id === 30)).toEqual({ id: 30, x: 400, y: 300 });
  });

  test('hidden and non-isolated elements never take a label', () => {
    const anchors = row(5);
    expect(
      overlayCandidates(anchors, new Set([2]), null)
        .map((a) => a.id)
        .sort(),
    ).toEqual([1, 3, 4, 5]);
    expect(overlayCandidates(anchors, new Set([2]), new Set([2, 3])).map((a) => a.id)).toEqual([3]);
  });
});

describe('label preset files', () => {
  test('one preset and all presets are saved pretty-printed under their file names', async () => {
    const saved: { name: string; text: string }[] = [];
    const bridge = installBridge((cmd, args, headers) => {
      if (cmd !== 'save_to_downloads') return null;
      saved.push({
        name: decodeURIComponent(headers?.['x-filename'] ?? ''),
        text: new TextDecoder().decode(args as Uint8Array),
      });
      return '/home/u/Downloads/x';
    });
    try {
      const a = saveLabelPreset('Walls / doors', [], 'AND')!;
      saveLabelPreset('Slabs', [], 'OR');
      expect(await exportLabelPreset(a)).toBe('/home/u/Downloads/x');
      await exportAllLabelPresets();
      expect(saved.map((s) => s.name)).toEqual(['Walls___doors.labels.json', 'label-presets.json']);
      const one = JSON.parse(saved[0]!.text) as { version: number; presets: unknown[] };
      expect(saved[0]!.text).toBe(JSON.stringify(one, null, 2));
      expect(one.version).toBe(1);
      expect(Object.values(one).find(Array.isArray)).toEqual([a]);
      expect(Object.values(JSON.parse(saved[1]!.text)).find(Array.isArray)).toHaveLength(2);
    } finally {
      bridge.uninstall();
    }
  });
});
