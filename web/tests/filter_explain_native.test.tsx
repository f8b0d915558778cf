// The desktop side panel's Explain button: it explains the filter for the selected element in an
// inspection popup over the viewport, which follows the run and drops it when the popup closes.

import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { closeExplain, explainState, type ExplainState } from '../src/data/filter/explain';
import { selectionStore } from '../src/data/stores/selection';
import { pageModels } from '../src/data/sync/models';
import { resetFilterPanel, rules } from '../src/panels/filter/filter_state';
import { resetHubKeys } from '../src/platform/hub_keys';
import { SHARED_STATE_EVENT, sharedState } from '../src/platform/shared_state';
import { FilterExplainButton, inspectionDoc } from '../src/shell/layout/FilterExplain';
import { installBridge, settle, type FakeBridge } from './fake_bridge';
import { houseModel, openHouse } from './filter_house';
import { newRoot } from './view_root';

const SOUTH_WALL = 40;

let root: HTMLElement;
let bridge: FakeBridge | null = null;
const startUrl = window.location.href;

beforeEach(() => {
  // Popups open only from the desktop's panel pages.
  window.history.replaceState(null, '', '/?panel=left');
  root = newRoot();
});

afterEach(async () => {
  await act(async () => render(null, root));
  root.remove();
  bridge?.uninstall();
  bridge = null;
  closeExplain();
  resetFilterPanel();
  pageModels.value = [];
  resetHubKeys();
  sharedState.reset();
  window.history.replaceState(null, '', startUrl);
});

async function mount(): Promise<void> {
  bridge = installBridge(
    (cmd) => (cmd === 'shared_state_snapshot' ? {} : null),
    'native-renderer-left',
  );
  await act(async () => {
    render(<FilterExplainButton />, root);
    await settle();
  });
}

const button = () => root.querySelector<HTMLButtonElement>('[data-native-filter-explain]')!;
const sent = (cmd: string) => bridge!.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

interface DocWrite {
  key: string;
  value: {
    kind: string;
    title: string;
    note: string;
    inspection: { passed: boolean; id: string; rule: string; actual: string }[] | null;
  } | null;
}
const docWrites = () =>
  (sent('shared_state_set') as DocWrite[]).filter((w) => /^popup\..*\.doc$/.test(w.key));

describe('the inspection document', () => {
  const running: ExplainState = { inspectId: 40, error: null, trace: null };
  test.each([
    ['closed', { inspectId: null, error: null, trace: null }, false, null],
    ['running', running, false, { note: 'Why the filter keeps or drops element #40', rows: null }],
    [
      'failed',
      { inspectId: 40, error: 'store gone', trace: null },
      false,
      { note: 'Why the filter keeps or drops element #40 · store gone', rows: [] },
    ],
    [
      'outside every model',
      { inspectId: 40, error: null, trace: [] },
      true,
      {
        note: 'Why the filter keeps or drops element #40 · Open a model to filter its elements.',
        rows: [],
      },
    ],
  ] as const)('%s', (_name, state, missing, want) => {
    const doc = inspectionDoc(state as ExplainState, missing) as {
      kind: string;
      title: string;
      note: string;
      inspection: unknown;
    } | null;
    if (want === null) return expect(doc).toBeNull();
    expect(doc).toMatchObject({ kind: 'inspection', title: 'Explain filter', note: want.note });
    expect(doc!.inspection).toEqual(want.rows);
  });
});

describe('the Explain button', () => {
  test('is enabled only while an element is selected', async () => {
    await mount();
    expect(button().disabled).toBe(true);
    await act(async () => selectionStore.select(SOUTH_WALL));
    expect(button().disabled).toBe(false);
    await act(async () => selectionStore.select(null));
    expect(button().disabled).toBe(true);
  });

  test('opens an inspection popup that fills with the verdict of every rule', async () => {
    pageModels.value = [houseModel(openHouse())];
    rules.value = [
      { kind: 'ifcType', values: ['IfcWallStandardCase'], op: 'in' },
      { kind: 'ifcType', values: ['IfcDoor'], op: 'in' },
    ];
    await mount();
    await act(async () => selectionStore.select(SOUTH_WALL));
    await act(async () => {
      button().focus();
      button().click();
      await settle(6);
    });
    const opened = sent('native_popup_open') as { id: string }[];
    expect(opened).toHaveLength(1);
    const writes = docWrites();
    // The first document is written before the popup is asked for: the run is still going.
    expect(writes[0]!.key).toBe(`popup.${opened[0]!.id}.doc`);
    expect(writes[0]!.value).toMatchObject({ kind: 'inspection', inspection: null });
    const last = writes.at(-1)!.value!;
    expect(last.note).toBe('Why the filter keeps or drops element #40');
    expect(last.inspection!.map((r) => [r.id, r.passed])).toEqual([
      ['40', true],
      ['40', false],
    ]);
    expect(last.inspection![0]!.actual).toContain('IfcWallStandardCase');
  });

  test('closing the popup drops the explanation; an element no model holds says so', async () => {
    pageModels.value = [houseModel(openHouse(), { maxExpressId: 3000 })];
    await mount();
    await act(async () => selectionStore.select(900_000));
    await act(async () => {
      button().click();
      await settle(4);
    });
    const id = (sent('native_popup_open') as { id: string }[])[0]!.id;
    expect(docWrites().at(-1)!.value).toMatchObject({
      note: 'Why the filter keeps or drops element #900000 · Open a model to filter its elements.',
      inspection: [],
    });
    expect(explainState.value.inspectId).toBe(900_000);
    // The native side ends the popup by clearing its document.
    await act(async () => {
      bridge!.emit(SHARED_STATE_EVENT, {
        key: `popup.${id}.doc`,
        rev: 50,
        origin: 'hub',
        value: null,
      });
      await settle();
    });
    expect(explainState.value.inspectId).toBeNull();
  });
});
