// The tables panel as a user meets it: the applied table's rows and counts, rows and slices that
// select their elements, the pie's arcs, colouring the model by the chart, and names shown as text.

import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { colorizeColors } from '../src/data/sync/colors';
import { filterResult, EMPTY_FILTER_RESULT } from '../src/data/sync/filter_result';
import { pageModels } from '../src/data/sync/models';
import { isolationGroups } from '../src/data/stores/isolation';
import { selection } from '../src/data/stores/selection';
import { resetHubKeys } from '../src/platform/hub_keys';
import { sharedState } from '../src/platform/shared_state';
import { rgbToHex } from '../src/panels/colorize/colorize';
import { clearColorize } from '../src/panels/colorize/state';
import { attrColumn, countColumn, defaultConfig } from '../src/panels/tables/config';
import { TablesPanel } from '../src/panels/tables/TablesPanel';
import {
  applied,
  clearAll,
  draft,
  presets,
  rebuild,
  savePreset,
  seriesColor,
} from '../src/panels/tables/state';
import { houseModel } from './filter_house';
import { installBridge, settle, type FakeBridge } from './fake_bridge';
import { fixtureStore } from './model_fixture';
import { newRoot, tearDownView } from './view_root';

let root: HTMLElement;
let bridge: FakeBridge | null = null;

beforeEach(() => {
  root = newRoot();
  bridge = installBridge((cmd) => (cmd === 'shared_state_snapshot' ? {} : null), 'side');
  pageModels.value = [
    houseModel(
      fixtureStore({
        entities: [
          { id: 1, type: 'IfcWall', name: 'Wall B' },
          { id: 2, type: 'IfcWall', name: 'Wall A' },
          { id: 3, type: 'IfcSlab', name: 'Slab' },
          { id: 4, type: 'IfcWall', name: '<img src=x onerror="window.__hit=1">' },
        ],
      }),
    ),
  ];
  filterResult.value = { ids: [1, 2, 3, 4], running: false, error: null };
});

afterEach(() => {
  tearDownView(root, null);
  clearColorize();
  clearAll();
  presets.value = [];
  filterResult.value = EMPTY_FILTER_RESULT;
  pageModels.value = [];
  resetHubKeys();
  sharedState.reset();
  bridge?.uninstall();
  bridge = null;
});

async function show(config = applied.peek(), mode = 'table'): Promise<void> {
  applied.value = config;
  draft.value = config;
  await rebuild();
  await act(async () => {
    render(<TablesPanel windowed mode={mode} />, root);
    await settle();
  });
}

const q = <E extends Element>(sel: string) => root.querySelector<E>(sel);

describe('the tables panel', () => {
  test('the attribute columns picker adds and removes columns in the draft', async () => {
    await show({ ...defaultConfig(), columns: [attrColumn('Name'), countColumn()] });
    const trigger = q<HTMLButtonElement>('[data-inline-multi]')!;
    expect(trigger.getAttribute('aria-expanded')).toBe('false');
    act(() => trigger.click());
    expect(trigger.getAttribute('aria-expanded')).toBe('true');
    const box = (attr: string) =>
      q<HTMLInputElement>(`[data-slot=popover-content] [data-tables-attr-choice="${attr}"] input`)!;
    expect(box('Name').checked).toBe(true);
    expect(box('GlobalId').checked).toBe(false);
    const toggle = (attr: string) =>
      act(() => {
        box(attr).click();
      });
    toggle('GlobalId');
    toggle('Tag');
    expect(draft.peek().columns.map((c) => c.attr ?? c.kind)).toEqual([
      'Name',
      'count',
      'GlobalId',
      'Tag',
    ]);
    expect(box('GlobalId').checked).toBe(true);
    toggle('Name');
    expect(draft.peek().columns.map((c) => c.attr ?? c.kind)).toEqual(['count', 'GlobalId', 'Tag']);
    // The picked columns wait in the draft; the applied table is unchanged until Apply.
    expect(applied.peek().columns.map((c) => c.attr ?? c.kind)).toEqual(['Name', 'count']);
    act(() => trigger.click());
    expect(q('[data-slot=popover-content]')).toBeNull();
  });

  test('rows, counts and the result attributes; a row selects its element', async () => {
    const name = attrColumn('Name');
    await show({ ...defaultConfig(), columns: [name], sortColId: name.id });
    const result = q<HTMLElement>('[data-tables-window]')!;
    expect(result.dataset).toMatchObject({
      mode: 'table',
      resultColumns: '1',
      draftColumns: '1',
      resultRows: '4',
      resultGroups: '1',
    });
    expect(q('.tbl-result-count')!.textContent).toBe('4 rows');
    const rows = [...root.querySelectorAll<HTMLElement>('.tbl-row')];
    expect(rows.map((r) => r.textContent)).toEqual([
      '<img src=x onerror="window.__hit=1">',
      'Slab',
      'Wall A',
      'Wall B',
    ]);
    // A name is text, never markup.
    expect(root.querySelector('img')).toBeNull();
    act(() => rows[2]!.click());
    expect(selection.value.selectedId).toBe(2);
  });

  test('Isolate shows the elements alone as "tables.title"; again ends it', async () => {
    await show({ ...defaultConfig(), columns: [attrColumn('Name')] });
    const isolate = q<HTMLButtonElement>('[data-tables-isolate]')!;
    act(() => isolate.click());
    expect(isolationGroups.value.map((g) => [g.key, g.ids])).toEqual([
      ['tables.title', [1, 2, 3, 4]],
    ]);
    act(() => isolate.click());
    expect(isolationGroups.value).toEqual([]);
  });

  test('grouped by type: the count shows groups, a group selects all its elements', async () => {
    const type = attrColumn('Type');
    await show({
      ...defaultConfig(),
      columns: [type, countColumn()],
      groupByColumns: [type.id],
      layout: 'grouped',
    });
    expect(q('.tbl-result-count')!.textContent).toBe('2 groups');
    expect(q<HTMLElement>('[data-tables-window]')!.dataset.resultGroups).toBe('2');
    const groups = [...root.querySelectorAll<HTMLElement>('.tbl-group')];
    expect(groups.map((g) => g.textContent)).toEqual(['IfcSlab1', 'IfcWall3']);
    expect(q('.tbl-total-row')!.textContent).toBe('TOTAL (2)4');
    act(() => groups[1]!.click());
    expect(selection.value.multi).toEqual([1, 2, 4]);
  });

  test('a pie draws one arc per category; colouring by the chart colours its elements', async () => {
    const type = attrColumn('Type');
    const count = countColumn();
    await show({
      ...defaultConfig(),
      columns: [type, count],
      chart: { categoryCol: type.id, seriesCol: null, valueCol: count.id, agg: 'count' },
      chartType: 'pie',
    });
    const arcs = [...root.querySelectorAll('path.tbl-arc')];
    expect(arcs).toHaveLength(2);
    expect(arcs.every((a) => (a.getAttribute('d') ?? '').includes('A'))).toBe(true);
    expect(arcs.map((a) => a.getAttribute('fill'))).toEqual([
      rgbToHex(seriesColor(0)),
      rgbToHex(seriesColor(1)),
    ]);
    const button = q<HTMLButtonElement>('[data-colorize-chart]')!;
    expect(button.disabled).toBe(false);
    // The clear button is there only while a colouring is.
    expect(q('[data-clear-colors]')).toBeNull();
    act(() => button.click());
    expect(q('[data-clear-colors]')).not.toBeNull();
    const colors = colorizeColors.value;
    const hexOf = (id: number) => {
      const c = colors.get(id)!;
      return rgbToHex(
        [c[0], c[1], c[2]].map((v) => Math.round(v * 255)) as [number, number, number],
      );
    };
    // The slab is the first category, the walls the second: each takes its slice's colour.
    expect(hexOf(3)).toBe(arcs[0]!.getAttribute('fill'));
    expect([1, 2, 4].map(hexOf)).toEqual(Array(3).fill(arcs[1]!.getAttribute('fill')));
    act(() => q<HTMLButtonElement>('[data-clear-colors]')!.click());
    expect(colorizeColors.value.size).toBe(0);
    expect(q('[data-clear-colors]')).toBeNull();
  });

  test('5,000 rows: the first 2,000 are shown, with a note that exports take all', async () => {
    const entities = Array.from({ length: 5000 }, (_, i) => ({
      id: i + 1,
      type: 'IfcWall',
      name: `W${i + 1}`,
    }));
    pageModels.value = [houseModel(fixtureStore({ entities }))];
    filterResult.value = { ids: entities.map((e) => e.id), running: false, error: null };
    await show({ ...defaultConfig(), columns: [attrColumn('Name')] });
    expect(q<HTMLElement>('[data-tables-window]')!.dataset.resultRows).toBe('5000');
    expect(root.querySelectorAll('.tbl-row')).toHaveLength(2000);
    expect(q('.tbl-capped')!.textContent).toBe('Showing the first 2000 rows; exports include all.');
  });

  test('the window in chart mode shows the chart without the table', async () => {
    const type = attrColumn('Type');
    const count = countColumn();
    await show(
      {
        ...defaultConfig(),
        columns: [type, count],
        chart: { categoryCol: type.id, seriesCol: null, valueCol: count.id, agg: 'count' },
      },
      'chart',
    );
    expect(q<HTMLElement>('[data-tables-window]')!.dataset.mode).toBe('chart');
    expect(q('table.tbl-result')).toBeNull();
    expect(root.querySelectorAll('rect.tbl-bar')).toHaveLength(2);
  });

  test('the chart type buttons change the draft; Apply makes it the applied table', async () => {
    const type = attrColumn('Type');
    const count = countColumn();
    await show({
      ...defaultConfig(),
      columns: [type, count],
      chart: { categoryCol: type.id, seriesCol: null, valueCol: count.id, agg: 'count' },
    });
    expect(root.querySelectorAll('rect.tbl-bar')).toHaveLength(2);
    act(() => q<HTMLButtonElement>('[data-chart-type="line"]')!.click());
    expect(draft.value.chartType).toBe('line');
    expect(applied.value.chartType).toBe('bar');
    act(() => q<HTMLButtonElement>('[data-tables-apply]')!.click());
    expect(applied.value.chartType).toBe('line');
  });

  test('grouping by two columns from the panel: added, applied, one removed', async () => {
    pageModels.value = [
      houseModel(
        fixtureStore({
          entities: [
            { id: 1, type: 'IfcWall', name: 'W' },
            { id: 2, type: 'IfcWall', name: 'W' },
            { id: 3, type: 'IfcWall', name: 'V' },
            { id: 4, type: 'IfcSlab', name: 'W' },
          ],
        }),
      ),
    ];
    const type = attrColumn('Type');
    const name = attrColumn('Name');
    await show({ ...defaultConfig(), columns: [type, name, countColumn()], layout: 'grouped' });
    const add = () => q<HTMLSelectElement>('[data-tables-group-add]')!;
    const choose = (select: HTMLSelectElement, value: string) =>
      act(() => {
        select.value = value;
        select.dispatchEvent(new Event('change'));
      });
    choose(add(), type.id);
    choose(add(), name.id);
    expect(draft.value.groupByColumns).toEqual([type.id, name.id]);
    // A column groups once: the add list offers only the count now.
    expect([...add().options].map((o) => o.value)).toEqual(['', draft.value.columns[2]!.id]);
    await act(async () => {
      q<HTMLButtonElement>('[data-tables-apply]')!.click();
      await rebuild();
    });
    expect(q('.tbl-result-count')!.textContent).toBe('3 groups');
    const groups = [...root.querySelectorAll<HTMLElement>('.tbl-group')];
    expect(groups.map((g) => g.textContent)).toEqual(['IfcSlabW1', 'IfcWallV1', 'IfcWallW2']);
    expect(q('.tbl-total-row')!.textContent).toBe('TOTAL (3)4');
    // Removing the first grouping column leaves the name alone.
    act(() => q<HTMLButtonElement>('[data-tables-group-column="0"] button')!.click());
    expect(draft.value.groupByColumns).toEqual([name.id]);
    expect(q<HTMLSelectElement>('[data-tables-group-column="0"] select')!.value).toBe(name.id);
  });

  test('Rename: an empty or taken name is refused with its message, a new one kept', async () => {
    draft.value = { ...defaultConfig(), columns: [attrColumn('Name')] };
    savePreset('Walls');
    savePreset('Slabs');
    await show({ ...defaultConfig(), columns: [attrColumn('Name')] });
    const item = () =>
      q<HTMLElement>('[data-tables-preset="Walls"], [data-tables-preset="Walls 2"]')!;
    act(() => item().querySelector<HTMLButtonElement>('[data-tables-rename]')!.click());
    const box = () => item().querySelector<HTMLInputElement>('.tables-preset-rename')!;
    const attempt = (value: string) => {
      act(() => {
        box().value = value;
        box().dispatchEvent(new Event('input'));
      });
      act(() => item().querySelector<HTMLButtonElement>('[data-tables-rename-confirm]')!.click());
    };
    const message = () => q('.tables-message')?.textContent ?? null;
    attempt('  ');
    expect(message()).toBe('Enter a name for the table.');
    attempt('slabs');
    expect(message()).toBe('A saved table named "slabs" already exists.');
    expect(box().value).toBe('slabs');
    expect(presets.value.map((p) => p.name)).toEqual(['Walls', 'Slabs']);
    attempt(' Walls 2 ');
    expect(message()).toBeNull();
    expect(presets.value.map((p) => p.name)).toEqual(['Walls 2', 'Slabs']);
    expect(item().querySelector('.tables-preset-label')!.textContent).toBe('Walls 2');
    expect(item().querySelector('.tables-preset-rename')).toBeNull();
  });
});
