import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { closeExplain, explainFilter, explainState } from '../src/data/filter/explain';
import { savedFilters, SAVED_FILTERS_KEY } from '../src/data/filter/saved_filters';
import { ExplainFilterDialog } from '../src/panels/filter/ExplainFilterDialog';
import { FilterPanel } from '../src/panels/filter/FilterPanel';
import { resetFilterPanel, rules } from '../src/panels/filter/filter_state';
import { resetEditState } from '../src/platform/edit_state';
import { hubValue } from '../src/platform/hub_keys';
import { filterLibrary, startFilterSync } from '../src/data/sync/filter_result';
import { pageModels } from '../src/data/sync/models';
import { installBridge, settle, snapshotHandler, type FakeBridge } from './fake_bridge';
import { houseModel, nativeOpenHouse, openHouse } from './filter_house';
import { PayloadWriter } from './native_reader_encode';
import { closeNativeModel } from '../src/data/native_reader/cache';
import { fixtureStore } from './model_fixture';
import { newRoot, tearDownView } from './view_root';
import { loadTreeSchema } from '../src/panels/tree/classes';

// The left page loads the schema's type tree at start; the class picker offers elements by it.
beforeAll(() => loadTreeSchema());

let bridge: FakeBridge;
let root: HTMLElement;
let stops: (() => void)[] = [];

function sets(key: string): unknown[] {
  return bridge.calls
    .filter((c) => c.cmd === 'shared_state_set' && (c.args as { key: string }).key === key)
    .map((c) => (c.args as { value: unknown }).value);
}

async function mount(): Promise<void> {
  bridge = installBridge(snapshotHandler({}), 'native-renderer-left');
  pageModels.value = [houseModel(openHouse())];
  stops.push(startFilterSync(true));
  await act(async () => {
    render(<FilterPanel />, root);
    await settle();
  });
}

const $ = <T extends Element = HTMLElement>(sel: string) => root.querySelector<T>(sel)!;

async function click(sel: string): Promise<void> {
  await act(async () => {
    $(sel).click();
    await settle();
  });
}

async function pick(select: HTMLSelectElement, values: string[]): Promise<void> {
  await act(async () => {
    for (const option of select.options) option.selected = values.includes(option.value);
    select.dispatchEvent(new Event('change', { bubbles: true }));
    await settle();
  });
}

async function type(input: HTMLInputElement, value: string): Promise<void> {
  await act(async () => {
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await settle();
  });
}

beforeEach(() => {
  root = newRoot();
  window.localStorage.clear();
  savedFilters.value = [];
  resetFilterPanel();
});

afterEach(() => {
  for (const s of stops.reverse()) s();
  stops = [];
  pageModels.value = [];
  closeExplain();
  resetEditState();
  tearDownView(root, bridge);
  vi.restoreAllMocks();
});

describe('the filter panel', () => {
  test('the rule ifcType IfcWallStandardCase writes filter.result ids 40, 221, 268, 281', async () => {
    await mount();
    const classes = $<HTMLSelectElement>('.filter-rule[data-rule-kind="ifcType"] .filter-multi');
    expect([...classes.options].map((o) => o.value)).toContain('IfcWallStandardCase');
    expect([...classes.options].map((o) => o.value)).toContain('IfcBuildingElement');
    await pick(classes, ['IfcWallStandardCase']);
    await click('.filter-run');
    expect(sets('filter.result').at(-1)).toEqual({
      ids: [40, 221, 268, 281],
      running: false,
      error: null,
    });
    expect($('.filter-count').textContent).toBe('4 elements found');
    await click('.filter-select');
    expect(sets('selection').at(-1)).toMatchObject({ selectedId: 40, multi: [40, 221, 268, 281] });
    await click('.filter-isolate');
    expect(sets('filter.groups').at(-1)).toEqual([
      { key: 'filter', ids: [40, 221, 268, 281], label: 'Filters' },
    ]);
  });

  test('Isolate results always isolates the current result: twice, and after a new run', async () => {
    await mount();
    const classes = () =>
      $<HTMLSelectElement>('.filter-rule[data-rule-kind="ifcType"] .filter-multi');
    await pick(classes(), ['IfcWallStandardCase']);
    await click('.filter-run');
    await click('.filter-isolate');
    await click('.filter-isolate');
    const walls = [{ key: 'filter', ids: [40, 221, 268, 281], label: 'Filters' }];
    expect(sets('filter.groups').at(-1)).toEqual(walls);
    // Another isolation in place: the result replaces it.
    await act(async () => {
      hubValue('filter.groups').value = [{ key: 'iso-sel', ids: [40], label: 'Selection' }];
      await settle();
    });
    await click('.filter-isolate');
    expect(sets('filter.groups').at(-1)).toEqual(walls);
    // A new run, and the first click isolates what it found.
    await pick(classes(), ['IfcWallStandardCase', 'IfcFooting']);
    await click('.filter-run');
    await click('.filter-isolate');
    const found = sets('filter.result').at(-1) as { ids: number[] };
    expect(found.ids).toEqual([40, 72, 221, 268, 281]);
    expect(sets('filter.groups').at(-1)).toEqual([
      { key: 'filter', ids: found.ids, label: 'Filters' },
    ]);
  });

  test('an empty number field shows "Invalid filter rule" and publishes the error', async () => {
    await mount();
    await click('.filter-rule-remove');
    await act(async () => {
      const kind = $<HTMLSelectElement>('.filter-add select');
      kind.value = 'quantity';
      kind.dispatchEvent(new Event('change', { bubbles: true }));
      await settle();
    });
    await click('.filter-add-rule');
    await type($<HTMLInputElement>('.filter-number'), '');
    expect(rules.value[0]).toMatchObject({ kind: 'quantity', value: NaN });
    await click('.filter-run');
    expect($('.filter-error').textContent).toBe('Invalid filter rule');
    expect(sets('filter.result').at(-1)).toEqual({
      ids: null,
      running: false,
      error: 'Invalid filter rule',
    });
  });

  test('a name rule with the hierarchy switch off finds the south roof too', async () => {
    await mount();
    await click('.filter-rule-remove');
    await act(async () => {
      const kind = $<HTMLSelectElement>('.filter-add select');
      kind.value = 'name';
      kind.dispatchEvent(new Event('change', { bubbles: true }));
      await settle();
    });
    await click('.filter-add-rule');
    await act(async () => {
      const op = $<HTMLSelectElement>('.filter-op');
      op.value = 'startsWith';
      op.dispatchEvent(new Event('change', { bubbles: true }));
      await settle();
    });
    await type($<HTMLInputElement>('.filter-rule .filter-text'), 'south');
    await click('.filter-run');
    expect(sets('filter.result').at(-1)).toMatchObject({ ids: [40] });
    await click('.filter-hierarchy input');
    await click('.filter-run');
    expect(sets('filter.result').at(-1)).toMatchObject({ ids: [40, 189] });
  });

  test('saving, loading and deleting filters; the library is shared', async () => {
    await mount();
    await pick($<HTMLSelectElement>('.filter-multi'), ['IfcDoor']);
    await type($<HTMLInputElement>('.filter-save-name'), '  Doors ');
    await click('.filter-save');
    expect(JSON.parse(window.localStorage.getItem(SAVED_FILTERS_KEY)!).filters[0]).toMatchObject({
      name: 'Doors',
      combinator: 'AND',
      respectHierarchy: true,
      rules: [{ kind: 'ifcType', values: ['IfcDoor'], op: 'in' }],
    });
    expect(filterLibrary.value).toEqual(savedFilters.value);
    await settle();
    expect(sets('filter.library').at(-1)).toEqual(savedFilters.value);
    resetFilterPanel();
    await click('.filter-saved-load');
    expect(rules.value).toEqual([{ kind: 'ifcType', values: ['IfcDoor'], op: 'in' }]);
    await click('.filter-saved-delete');
    expect(root.querySelector('.filter-saved-item')).toBeNull();
  });

  test('a stored regex the guard refuses is skipped on load', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    window.localStorage.setItem(
      SAVED_FILTERS_KEY,
      JSON.stringify({
        version: 2,
        filters: [
          { id: 'x', name: 'x', rules: [{ kind: 'tag', op: 'eq', value: '(a*)*', regex: true }] },
        ],
      }),
    );
    await mount();
    expect(warn).toHaveBeenCalledWith(
      'unsafe regex pattern rejected (catastrophic-backtracking shape): "(a*)*"',
    );
    expect($('.filter-saved').textContent).toContain('1 stored filter(s) could not be read');
  });
});

describe('pickers', () => {
  test('property and quantity names come from the native catalogue', async () => {
    const w = new PayloadWriter().u32(3);
    w.u8(0).str('Pset_WallCommon').str('LoadBearing');
    w.u8(0).str('Pset_WallCommon').str('IsExternal');
    w.u8(1).str('BaseQuantities').str('NetVolume');
    bridge = installBridge(
      snapshotHandler({}, (cmd) => (cmd === 'native_property_catalog' ? w.bytes() : null)),
      'native-renderer-left',
    );
    const { model } = nativeOpenHouse('/m/picker.ifc');
    pageModels.value = [model];
    rules.value = [
      { kind: 'property', setName: 'Pset_WallCommon', propertyName: '', op: 'eq', value: '' },
      { kind: 'quantity', setName: '', quantityName: '', op: 'gt', value: 0 },
    ];
    await act(async () => {
      render(<FilterPanel />, root);
      await settle();
    });
    const options = (id: string) =>
      [...root.querySelectorAll(`#${id} option`)].map((o) => o.getAttribute('value'));
    expect(options('filter-psets-0')).toEqual(['Pset_WallCommon']);
    expect(options('filter-props-0')).toEqual(['LoadBearing', 'IsExternal']);
    expect(options('filter-quants-1')).toEqual(['NetVolume']);
    closeNativeModel(model.store);
  });
});

describe('a long run', () => {
  test('shows progress and stops on cancel, keeping the earlier result', async () => {
    bridge = installBridge(snapshotHandler({}), 'native-renderer-left');
    const entities = Array.from({ length: 45_000 }, (_, i) => ({ id: i + 1, type: 'IfcWall' }));
    pageModels.value = [houseModel(fixtureStore({ entities }))];
    stops.push(startFilterSync(true));
    rules.value = [{ kind: 'name', op: 'eq', value: 'none' }];
    await act(async () => {
      render(<FilterPanel />, root);
      await settle();
    });
    await act(async () => {
      $('.filter-run').click();
    });
    expect($('.filter-cancel')).not.toBeNull();
    await act(async () => {
      for (
        let i = 0;
        i < 10 && !root.querySelector('.filter-progress')?.textContent?.includes('of');
        i++
      )
        await new Promise((r) => setTimeout(r, 0));
    });
    expect($('.filter-progress').textContent).toBe('Filtering… 20000 of 45000');
    await click('.filter-cancel');
    await settle();
    expect(root.querySelector('.filter-run')).not.toBeNull();
    expect(root.querySelector('.filter-count')).toBeNull();
    expect(sets('filter.result').at(-1)).toEqual({ ids: null, running: false, error: null });
  });
});

describe('the explain filter dialog', () => {
  test('shows the inspected element and each parent with the verdicts', async () => {
    bridge = installBridge(snapshotHandler({}));
    await act(async () => {
      render(<ExplainFilterDialog />, root);
    });
    const model = houseModel(openHouse(), { offset: 100 });
    const run = explainFilter({
      model,
      inspectId: 100 + 2543,
      rules: [{ kind: 'ifcType', values: ['IfcMember'], op: 'in' }],
      combinator: 'AND',
      respectHierarchy: true,
    });
    await act(async () => {
      await settle(0);
    });
    expect($('.explain-filter-loading').textContent).toBe('Checking the rules…');
    await act(async () => {
      await run;
      await settle();
    });
    const sections = [...root.querySelectorAll('.explain-filter-section')];
    expect(sections.map((s) => s.querySelector('h4')!.textContent)).toEqual([
      'Element #2643',
      'Aggregate parent #2611',
    ]);
    expect($('.explain-filter-hint').textContent).toBe(
      'Why the filter keeps or drops element #2643',
    );
    const rows = [...root.querySelectorAll('.explain-row')].map((r) => [
      r.querySelector('.explain-mark')!.getAttribute('aria-label'),
      r.querySelector('.explain-rule')!.textContent,
      r.querySelector('.explain-actual')!.textContent,
    ]);
    expect(rows).toEqual([
      ['Passed', 'Class is one of “IfcMember”', 'Actual: IfcMember'],
      ['Failed', 'Class is one of “IfcMember”', 'Actual: IfcWindow'],
    ]);
    await click('.explain-filter-close');
    expect(root.querySelector('.explain-filter')).toBeNull();
  });

  test('an older run and a run closed mid-way are dropped; errors show', async () => {
    bridge = installBridge(snapshotHandler({}));
    const model = houseModel(openHouse());
    const base = { model, combinator: 'AND' as const, respectHierarchy: false };
    const first = explainFilter({
      ...base,
      inspectId: 40,
      rules: [{ kind: 'name', op: 'eq', value: 'x' }],
    });
    const second = explainFilter({
      ...base,
      inspectId: 221,
      rules: [{ kind: 'name', op: 'eq', value: 'x' }],
    });
    await Promise.all([first, second]);
    expect(explainState.value.inspectId).toBe(221);
    expect(explainState.value.trace?.map((e) => e.id)).toEqual([221]);
    const closed = explainFilter({
      ...base,
      inspectId: 40,
      rules: [{ kind: 'name', op: 'eq', value: 'x' }],
    });
    closeExplain();
    await closed;
    expect(explainState.value.inspectId).toBeNull();
    await explainFilter({
      ...base,
      inspectId: 40,
      rules: [{ kind: 'elevation', op: 'gt', value: NaN }],
    });
    expect(explainState.value.error).toBe('Invalid filter rule');
  });
});

test('the class picker offers elements and levels, not relationships, units or materials', async () => {
  const { classesAndStoreys } = await import('../src/panels/filter/picker_data');
  const store = fixtureStore({
    entities: [
      { id: 1, type: 'IfcProject' },
      { id: 2, type: 'IfcBuildingStorey', name: 'Ground' },
      { id: 3, type: 'IfcWall' },
      { id: 4, type: 'IfcRelAggregates' },
      { id: 5, type: 'IfcSIUnit' },
      { id: 6, type: 'IfcMaterial' },
    ],
  });
  const { classes, storeys } = classesAndStoreys([houseModel(store)]);
  // The abstract families lead the list; the model's own classes follow.
  expect(classes.slice(6)).toEqual(['IfcBuildingStorey', 'IfcProject', 'IfcWall']);
  expect(storeys).toEqual(['Ground']);
});
