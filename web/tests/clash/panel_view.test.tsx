// The clash panel's view: refusals show their texts, sections and pairs are edited through the
// form and the matrix, names from a model render as text, and a row focuses its clash.

import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { ClashPanel } from '../../src/panels/clash/ClashPanel';
import { runMatrix, type RunHost } from '../../src/panels/clash/run';
import { createClashStore, type ClashStore } from '../../src/panels/clash/store';
import type { ClashRecord } from '../../src/panels/clash/types';
import { en } from '../../src/translations/en';
import { entities, pageModel } from './clash_fixture';

let root: HTMLElement;
beforeEach(() => {
  root = document.createElement('div');
  document.body.appendChild(root);
  window.localStorage.clear();
});
afterEach(() => {
  render(null, root);
  root.remove();
  window.localStorage.clear();
});

const host: RunHost = {
  models: () => [],
  originShift: () => null,
  prepareNative: async () => null,
  sceneGather: async () => null,
  resolveFilter: async () => null,
  nextFrame: async () => {},
};

async function show(store: ClashStore, focus = vi.fn()) {
  const model = pageModel(entities([[1, 'IfcWall']]), {});
  const draw = () =>
    render(
      <ClashPanel
        store={store}
        models={[model]}
        filters={[]}
        run={(pair) => void runMatrix(store, host, pair).then(draw)}
        runDuplicates={() => {}}
        cancel={() => {}}
        focus={focus}
        clearFocus={() => {}}
      />,
      root,
    );
  await act(async () => draw());
  return { focus, redraw: () => act(async () => draw()) };
}

function type(selector: string, value: string) {
  const e = root.querySelector(selector) as HTMLInputElement | HTMLSelectElement;
  e.value = value;
  e.dispatchEvent(new Event(e.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));
}

test('running without sections shows the no-sections text', async () => {
  const store = createClashStore();
  await show(store);
  await act(async () => (root.querySelector('.clash-run') as HTMLButtonElement).click());
  await act(async () => {});
  expect(root.querySelector('.clash-error')?.textContent).toBe(en.clash.noSections);
});

test('sections come from the form; a pair gets its severity in the matrix', async () => {
  const store = createClashStore();
  const { redraw } = await show(store);
  for (const [name, selector] of [
    ['Pipes', 'IfcPipeSegment'],
    ['Walls', 'IfcWall'],
  ]) {
    await act(async () => {
      type('.clash-section-name', name!);
      type('.clash-section-selector', selector!);
    });
    await act(async () => {
      (root.querySelector('.clash-section-add') as HTMLButtonElement).click();
    });
  }
  await act(async () => {
    type('.clash-section-name', 'Empty');
    type('.clash-section-selector', ' ');
  });
  await act(async () => (root.querySelector('.clash-section-add') as HTMLButtonElement).click());
  expect(root.querySelector('.clash-section-form .clash-error')?.textContent).toBe(
    en.clash.sectionEmpty,
  );
  expect(store.matrix.value.sections.map((s) => s.name)).toEqual(['Pipes', 'Walls']);
  const cell = [...root.querySelectorAll('select.clash-pair-severity')].find(
    (e) => e.getAttribute('aria-label') === 'Pipes × Walls',
  ) as HTMLSelectElement;
  await act(async () => {
    cell.value = 'critical';
    cell.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await redraw();
  expect(store.matrix.value.pairs).toEqual([
    {
      a: store.matrix.value.sections[0]!.id,
      b: store.matrix.value.sections[1]!.id,
      severity: 'critical',
    },
  ]);
  expect(root.querySelectorAll('.clash-run-pair')).toHaveLength(1);
});

test('names render as text and a row focuses its clash', async () => {
  const store = createClashStore();
  const clash: ClashRecord = {
    id: 'r m1 A m1 B',
    a: {
      key: 'A',
      ref: 1,
      model: 'm1',
      tag: 'IfcPipeSegment',
      name: '<img src=x onerror=alert(1)>',
    },
    b: { key: 'B', ref: 2, model: 'm1', tag: 'IfcWall', name: 'wall' },
    rule: 'r',
    status: 'hard',
    distance: -0.25,
    distanceKind: 'estimate',
    point: [0, 0, 0],
    bounds: { min: [0, 0, 0], max: [1, 1, 1] },
    severity: 'critical',
  };
  store.result.value = {
    clashes: [clash],
    summary: {
      total: 1,
      byRule: {},
      byTypePair: {},
      bySeverity: { critical: 1, major: 0, minor: 0, info: 0 },
    },
    rulesRun: ['r'],
    settings: { tolerance: 0.002, excludeVoidsAndHosts: true },
  };
  const { focus } = await show(store);
  expect(root.querySelector('.clash-list img')).toBeNull();
  expect(root.querySelector('.clash-side-a')?.textContent).toBe(
    'IfcPipeSegment (<img src=x onerror=alert(1)>)',
  );
  expect(root.querySelector('.clash-count')?.textContent).toBe('Clashes: 1');
  await act(async () => (root.querySelector('.clash-row-focus') as HTMLButtonElement).click());
  expect(focus).toHaveBeenCalledWith(clash);
});

test('settings changes are kept and reset; a selected row selects one side', async () => {
  const store = createClashStore();
  const side = vi.fn();
  const model = pageModel(entities([[1, 'IfcWall']]), {});
  const clash: ClashRecord = {
    id: 'c',
    a: { key: 'A', ref: 1, model: 'm1', tag: 'IfcPipeSegment', name: 'a' },
    b: { key: 'B', ref: 2, model: 'm1', tag: 'IfcWall', name: 'b' },
    rule: 'r',
    status: 'hard',
    distance: -0.25,
    distanceKind: 'estimate',
    point: [0, 0, 0],
    bounds: { min: [0, 0, 0], max: [1, 1, 1] },
    severity: 'major',
  };
  store.result.value = {
    clashes: [clash],
    summary: {
      total: 1,
      byRule: {},
      byTypePair: {},
      bySeverity: { critical: 0, major: 1, minor: 0, info: 0 },
    },
    rulesRun: ['r'],
    settings: { tolerance: 0.002, excludeVoidsAndHosts: true },
  };
  store.selectedId.value = 'c';
  const draw = () =>
    render(
      <ClashPanel
        store={store}
        models={[model]}
        filters={[]}
        run={() => {}}
        runDuplicates={() => {}}
        cancel={() => {}}
        focus={() => {}}
        clearFocus={() => {}}
        selectSide={side}
      />,
      root,
    );
  await act(async () => draw());
  await act(async () => {
    const input = root.querySelector('.clash-tolerance input') as HTMLInputElement;
    input.value = '0.01';
    input.dispatchEvent(new Event('change', { bubbles: true }));
  });
  expect(store.settings.value.tolerance).toBe(0.01);
  expect(
    JSON.parse(window.localStorage.getItem('ifcviewer.clash.settings')!).settings.tolerance,
  ).toBe(0.01);
  await act(async () => (root.querySelector('.clash-settings-reset') as HTMLButtonElement).click());
  expect(store.settings.value.tolerance).toBe(0.002);
  await act(async () => (root.querySelector('.clash-select-b') as HTMLButtonElement).click());
  expect(side).toHaveBeenCalledWith(clash, 'b');
});
