import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { signal } from '@preact/signals';
import type { EditStore } from '../src/data/edit_store';
import { editStore } from '../src/data/edit_store';
import { PropertyValueType as P, QuantityType as Q } from '../src/data/model_store';
import { buildElement, type SelectedElement } from '../src/panels/properties/element';
import { summarise } from '../src/panels/properties/multi';
import { ZERO_PLACEMENT } from '../src/panels/properties/placement';
import { PlacementEditor } from '../src/panels/properties/FileCard';
import { buildFileInfo } from '../src/panels/properties/file_card';
import { pageModel } from './page_model';
import {
  PropertiesPanel,
  type PropertiesPanelProps,
} from '../src/panels/properties/PropertiesPanel';
import { setConfirmDialog, type ConfirmRequest } from '../src/platform/ui/confirm_dialog';
import { installBridge, settle, type FakeBridge } from './fake_bridge';
import { newRoot } from './view_root';
import { fixtureStore } from './model_fixture';
import { editsWith, openHouse } from './properties_fixture';

let root: HTMLElement;
let bridge: FakeBridge | null = null;

beforeEach(() => {
  root = newRoot();
});

afterEach(() => {
  render(null, root);
  root.remove();
  bridge?.uninstall();
  bridge = null;
  vi.useRealTimers();
});

async function show(props: Partial<PropertiesPanelProps>): Promise<void> {
  await act(async () => {
    render(<PropertiesPanel element={null} multi={null} fileInfo={null} {...props} />, root);
  });
}

const $ = <T extends Element = HTMLElement>(sel: string) => root.querySelector<T>(sel);
const tabs = () => [...root.querySelectorAll('[data-tab]')].map((b) => b.getAttribute('data-tab'));

function wall(
  over: Parameters<typeof openHouse>[0] = {},
  edits: EditStore = editStore,
): SelectedElement {
  const store = openHouse({
    properties: {
      40: [
        {
          name: 'Pset_WallCommon',
          properties: [
            { name: 'LoadBearing', value: true, type: P.Boolean },
            { name: 'FireRating', value: 'REI 90', type: P.Label },
            { name: 'Layers', value: 2, type: P.Integer },
          ],
        },
        { name: 'Other', properties: [{ name: 'Colour', value: 'red', type: P.Label }] },
      ],
    },
    quantities: {
      40: [
        { name: 'BaseQuantities', quantities: [{ name: 'Length', value: 2500, type: Q.Length }] },
      ],
    },
    ...over,
  });
  return buildElement({ modelId: 'm0', offset: 0, store, expressId: 40 }, edits);
}

async function input(el: HTMLInputElement, value: string, change = true): Promise<void> {
  await act(async () => {
    el.value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
    if (change) el.dispatchEvent(new Event('change', { bubbles: true }));
  });
}

async function click(el: Element | null): Promise<void> {
  await act(async () => {
    (el as HTMLElement).click();
    await settle(3);
  });
}

describe('the element view', () => {
  test('shows the wall with its values, and the quantity in SI units', async () => {
    await show({ element: wall() });
    const text = root.textContent!;
    for (const s of [
      'South wall',
      'IfcWallStandardCase',
      '3g46_woBL6sugXeY5_WP6n',
      'STANDARD',
      'Storey #38',
      'REI 90',
    ])
      expect(text).toContain(s);
    expect(tabs()).toEqual(['properties', 'quantities', 'material']);
    await click($('[data-tab="quantities"]'));
    expect(root.textContent).toContain('2.5 m');
    await click($('[data-tab="material"]'));
    expect(root.textContent).toContain('Layer 1');
    expect(root.textContent).toContain('Brick · 360 mm');
  });

  test('a model string that looks like markup is shown as text', async () => {
    const name = '<img src=x onerror="window.__pwned=1">';
    const el = { ...wall(), name, props: { [name]: { [name]: name } } };
    await show({ element: el });
    expect(root.querySelector('img')).toBeNull();
    expect(root.textContent).toContain(name);
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
  });

  test('tabs appear with documents and classifications and the panel falls back when one goes', async () => {
    const el = wall();
    const withBoth: SelectedElement = {
      ...el,
      documents: [
        {
          relationshipId: 1,
          documentId: 2,
          viaType: false,
          identification: 'D',
          name: 'Doc',
          description: '',
          location: '',
          purpose: '',
          intendedUse: '',
          revision: '',
        },
      ],
      classifications: [
        {
          system: 'Uniclass',
          identification: 'EF',
          name: 'Walls',
          description: '',
          location: '',
          path: ['EF', 'EF_25'],
        },
      ],
    };
    await show({ element: withBoth });
    expect(tabs()).toEqual([
      'properties',
      'quantities',
      'material',
      'associations',
      'classifications',
    ]);
    await click($('[data-tab="classifications"]'));
    expect(root.textContent).toContain('EF › EF_25');
    await show({ element: { ...withBoth, classifications: [] } });
    expect(tabs()).toEqual(['properties', 'quantities', 'material', 'associations']);
    expect($('[data-tab="properties"]')!.getAttribute('aria-selected')).toBe('true');
  });

  test('search keeps matching rows and says when nothing matches', async () => {
    await show({ element: wall() });
    const search = $<HTMLInputElement>('.prop-search')!;
    await input(search, '  rei ', false);
    expect(root.textContent).toContain('FireRating');
    expect(root.textContent).not.toContain('Colour');
    expect($('[data-section="pset:Other"]')).toBeNull();
    await input(search, 'OTHER', false);
    expect(root.textContent).toContain('Colour');
    await input(search, 'zzz', false);
    expect(root.textContent).toContain('No matching properties or values');
  });

  test('collapsed sections open again when the selection changes', async () => {
    const el = wall();
    await show({ element: el });
    await click($('[data-section="pset:Other"] .prop-section-head'));
    expect($('[data-section="pset:Other"] .prop-section-body')).toBeNull();
    await show({ element: { ...el, id: 41 } });
    expect($('[data-section="pset:Other"] .prop-section-body')).not.toBeNull();
  });

  test('copy writes the value and shows a check mark for 1.4 s', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await show({ element: wall() });
    const row = [...root.querySelectorAll('.prop-row')].find((r) =>
      r.textContent?.includes('FireRating'),
    )!;
    const button = row.querySelector<HTMLButtonElement>('.prop-copy')!;
    await act(async () => {
      button.click();
      await Promise.resolve();
    });
    expect(writeText).toHaveBeenCalledWith('REI 90');
    expect(button.dataset.copied).toBe('true');
    expect(button.title).toBe('Copied');
    await act(async () => {
      vi.advanceTimersByTime(1399);
    });
    expect(button.dataset.copied).toBe('true');
    await act(async () => {
      vi.advanceTimersByTime(2);
    });
    expect(button.dataset.copied).toBe('false');
  });

  test('no edit controls while the edit store cannot take edits', async () => {
    const edits = editsWith({ editingAvailable: false });
    await show({ element: wall({}, edits), edits });
    expect($('[data-action="edit"]')).toBeNull();
    expect(root.querySelector('input.prop-input')).toBeNull();
  });

  test('a multi-selection without shared values says so', async () => {
    const a = wall();
    const b = { ...a, id: 41, name: 'Other', props: { Pset_WallCommon: { LoadBearing: 'false' } } };
    await show({ multi: summarise([a, { ...b, props: {} }], 'types') });
    expect(root.textContent).toContain('No common properties');
    expect(root.textContent).toContain('2 elements selected');
  });

  test('pending data and a data error with its retry', async () => {
    const retry = vi.fn();
    await show({
      element: wall(),
      dataPending: true,
      dataError: 'Native data read is incomplete after 8 passes. Retry the operation.',
      onRetryData: retry,
    });
    expect(root.textContent).toContain('Reading the element');
    await click(root.querySelector('.prop-error button'));
    expect(retry).toHaveBeenCalledTimes(1);
  });
});

describe('document links', () => {
  const withLocation = (location: string): SelectedElement => ({
    ...wall(),
    documents: [
      {
        relationshipId: 1,
        documentId: 2,
        viaType: false,
        identification: '',
        name: 'Doc',
        description: '',
        location,
        purpose: '',
        intendedUse: '',
        revision: '',
      },
    ],
  });

  async function openAssociations(location: string) {
    bridge = installBridge(() => null);
    await show({ element: withLocation(location), modelPath: '/models/house.ifc' });
    await click($('[data-tab="associations"]'));
  }

  test('file:///x.desktop is shown, never opened', async () => {
    const asked = vi.fn(() => Promise.resolve(true));
    const restore = setConfirmDialog(asked);
    await openAssociations('file:///x.desktop');
    expect(root.textContent).toContain('file:///x.desktop');
    expect($('[data-link="web"]')).toBeNull();
    // At most its folder can be shown.
    await click($('[data-link="folder"]'));
    expect(asked).not.toHaveBeenCalled();
    expect(bridge!.names()).toEqual(['shell_show_in_folder']);
    expect(bridge!.calls[0]!.args).toEqual({ path: '/x.desktop' });
    restore();
  });

  test.each(['javascript:alert(1)', 'smb://server/x'])('%s is plain text', async (location) => {
    await openAssociations(location);
    expect(root.textContent).toContain(location);
    expect(root.querySelector('[data-link]')).toBeNull();
  });

  test('a web link opens only after the user confirmed the address shown', async () => {
    let answer!: (yes: boolean) => void;
    const requests: ConfirmRequest[] = [];
    const restore = setConfirmDialog((r) => {
      requests.push(r);
      return new Promise((resolve) => (answer = resolve));
    });
    await openAssociations('https://example.org/spec.pdf');
    await click($('[data-link="web"]'));
    expect(requests).toHaveLength(1);
    expect(requests[0]!.body).toBe('https://example.org/spec.pdf');
    expect(bridge!.names()).toEqual([]);
    await act(async () => {
      answer(false);
      await settle(3);
    });
    expect(bridge!.names()).toEqual([]);
    await click($('[data-link="web"]'));
    await act(async () => {
      answer(true);
      await settle(3);
    });
    expect(bridge!.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['shell_open_url', { url: 'https://example.org/spec.pdf' }],
    ]);
    restore();
  });
});

describe('the placement fields', () => {
  function paste(el: HTMLInputElement, text: string): boolean {
    const e = new Event('paste', { bubbles: true, cancelable: true }) as ClipboardEvent;
    Object.defineProperty(e, 'clipboardData', { value: { getData: () => text } });
    el.dispatchEvent(e);
    return e.defaultPrevented;
  }

  test('a paste of six numbers fills every field and Apply sends them', async () => {
    const onApply = vi.fn();
    const info = buildFileInfo(pageModel({ name: 'a.ifc' }));
    await act(async () => {
      render(
        <PlacementEditor info={info} applied={ZERO_PLACEMENT} editable onApply={onApply} />,
        root,
      );
    });
    const field = (f: string) => $<HTMLInputElement>(`input[data-field="${f}"]`)!;
    const apply = $<HTMLButtonElement>('[data-action="apply"]')!;
    expect(root.textContent).toContain('Base point (m)');
    expect(apply.disabled).toBe(true);
    let taken = false;
    await act(async () => {
      taken = paste(field('ty'), '1\t2\t3\t0\t0\t90');
    });
    expect(taken).toBe(true);
    expect(['tx', 'ty', 'tz', 'rx', 'ry', 'rz'].map((f) => field(f).value)).toEqual([
      '1',
      '2',
      '3',
      '0',
      '0',
      '90',
    ]);
    expect(apply.disabled).toBe(false);
    await act(async () => {
      taken = paste(field('tx'), 'just text 5');
    });
    expect(taken).toBe(false);
    await click(apply);
    expect(onApply).toHaveBeenCalledWith({ tx: 1, ty: 2, tz: 3, rx: 0, ry: 0, rz: 90 });
  });
});

describe('the placement form as the federation check drives it', () => {
  test('an input event on the tx axis enables Apply, which sends the moved placement', async () => {
    const onApply = vi.fn();
    const info = buildFileInfo(pageModel({ name: 'a.ifc' }));
    await act(async () => {
      render(
        <PlacementEditor info={info} applied={ZERO_PLACEMENT} editable onApply={onApply} />,
        root,
      );
    });
    expect($<HTMLFieldSetElement>('fieldset.transform-form')!.disabled).toBe(false);
    const tx = $<HTMLInputElement>('[data-transform-axis=tx]')!;
    const apply = $<HTMLButtonElement>('[data-transform-apply]')!;
    expect(apply.disabled).toBe(true);
    await act(async () => {
      tx.value = String(Number(tx.value) + 5);
      tx.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(apply.disabled).toBe(false);
    await act(async () => apply.click());
    expect(onApply).toHaveBeenCalledWith({ ...ZERO_PLACEMENT, tx: 5 });
  });

  test('a form that cannot be edited is one disabled fieldset', async () => {
    const info = buildFileInfo(pageModel({ name: 'a.ifc' }));
    await act(async () => {
      render(<PlacementEditor info={info} applied={ZERO_PLACEMENT} editable={false} />, root);
    });
    expect($<HTMLFieldSetElement>('fieldset.transform-form')!.disabled).toBe(true);
    expect($<HTMLButtonElement>('[data-transform-apply]')!.disabled).toBe(true);
  });
});

describe("a scan's placement in its file card", () => {
  const scanInfo = () =>
    buildFileInfo(
      pageModel({
        id: 'm2',
        name: 'survey.xyz',
        format: 'scan',
        scan: { pointCount: 4, info: { originOffset: [500000, 5400000, 10] } },
      }),
    );

  function placingStore(available: boolean) {
    const setModelTransform = vi.fn(async () => {});
    const edits = editsWith({
      editingAvailable: true,
      editMode: signal(true),
      placementsAvailable: () => available,
      // A manual move already in force: 2 along x, a quarter turn about z.
      modelTransform: () => ({ ...ZERO_PLACEMENT, tx: 2, rz: 90, lengthUnitScale: 1 }),
      setModelTransform,
    });
    return { edits, setModelTransform };
  }

  const field = (f: string) => $<HTMLInputElement>(`[data-transform-axis=${f}]`)!;

  test('the fields read load offset plus move, and Apply hands the host only the move', async () => {
    const { edits, setModelTransform } = placingStore(true);
    const onApplyScanOffset = vi.fn();
    await show({ fileInfo: scanInfo(), edits, onApplyScanOffset });
    expect(root.textContent).toContain('Scan Placement');
    expect($<HTMLFieldSetElement>('fieldset.transform-form')!.disabled).toBe(false);
    expect(['tx', 'ty', 'tz', 'rz'].map((f) => Number(field(f).value))).toEqual([
      500002, 5400000, 10, 90,
    ]);
    const apply = $<HTMLButtonElement>('[data-transform-apply]')!;
    expect(apply.disabled).toBe(true);
    await input(field('tx'), String(Number(field('tx').value) + 5), false);
    expect(apply.disabled).toBe(false);
    await click(apply);
    // The load offset is not sent again: the move is 7 along x, the turn kept.
    expect(onApplyScanOffset).toHaveBeenCalledWith('m2', [7, 0, 0], [0, 0, 90]);
    expect(setModelTransform).not.toHaveBeenCalled();
  });

  test.each([
    ['a host that cannot move points', true, false],
    ['a viewer that takes no placements', false, true],
  ])('with %s the form stays read-only and says why', async (_name, available, withHost) => {
    const { edits } = placingStore(available);
    const onApplyScanOffset = vi.fn();
    await show({
      fileInfo: scanInfo(),
      edits,
      ...(withHost ? { onApplyScanOffset } : {}),
    });
    expect($<HTMLFieldSetElement>('fieldset.transform-form')!.disabled).toBe(true);
    expect($<HTMLButtonElement>('[data-transform-apply]')!.disabled).toBe(true);
    expect($('[data-placement-note]')!.textContent).toBe(
      'A point cloud keeps the placement it was loaded with',
    );
    expect(onApplyScanOffset).not.toHaveBeenCalled();
  });
});

describe('edit mode', () => {
  function editingStore() {
    const editMode = signal(true);
    const setProperty = vi.fn(() => true);
    const commitEdit = vi.fn(() => {
      editMode.value = false;
    });
    const setQuantity = vi.fn(() => true);
    const setAttribute = vi.fn(() => true);
    const edits = editsWith({
      editingAvailable: true,
      editMode,
      setProperty,
      commitEdit,
      setQuantity,
      setAttribute,
    });
    return { edits, editMode, setProperty, commitEdit, setQuantity, setAttribute };
  }

  const field = (set: string, name: string) =>
    $<HTMLInputElement>(`input[data-field="${set} ${name}"]`)!;

  test('12.5 in an Integer property is marked invalid and not stored', async () => {
    const { edits, setProperty, commitEdit } = editingStore();
    await show({ element: wall({}, edits), edits });
    const layers = field('Pset_WallCommon', 'Layers');
    await input(layers, '12.5');
    expect(layers.classList.contains('invalid')).toBe(true);
    expect(layers.title).toBe('Value must be of type Integer');
    expect(setProperty).not.toHaveBeenCalled();
    await click($('[data-action="keep"]'));
    expect(commitEdit).not.toHaveBeenCalled();
    expect(root.textContent).toContain('Fix the highlighted fields before saving');
    await input(layers, '12');
    expect(layers.classList.contains('invalid')).toBe(false);
    expect(setProperty).toHaveBeenCalledWith(40, 'Pset_WallCommon', 'Layers', 12, P.Integer);
  });

  test.each([
    ['t', false],
    ['.F.', false],
    ['.T.', true],
    ['TRUE', true],
    ['true', true],
  ])('Boolean %j is valid and stores %s', async (text, stored) => {
    const { edits, setProperty } = editingStore();
    await show({ element: wall({}, edits), edits });
    await input(field('Pset_WallCommon', 'LoadBearing'), text);
    expect(field('Pset_WallCommon', 'LoadBearing').classList.contains('invalid')).toBe(false);
    expect(setProperty).toHaveBeenCalledWith(
      40,
      'Pset_WallCommon',
      'LoadBearing',
      stored,
      P.Boolean,
    );
  });

  test('a quantity entered in metres is stored in the model unit', async () => {
    const { edits, setQuantity } = editingStore();
    await show({ element: wall({}, edits), edits });
    await click($('[data-tab="quantities"]'));
    const q = root.querySelector<HTMLInputElement>('[data-section="qset:BaseQuantities"] input')!;
    expect(q.value).toBe('2.5');
    await input(q, 'abc');
    expect(setQuantity).not.toHaveBeenCalled();
    await input(q, '3');
    expect(setQuantity).toHaveBeenCalledWith(40, 'BaseQuantities', 'Length', 3000, Q.Length);
  });

  test('an enumeration attribute is stored with its dots', async () => {
    const { edits, setAttribute } = editingStore();
    await show({ element: wall({}, edits), edits });
    await input($<HTMLInputElement>('input[data-attribute="PredefinedType"]')!, '.SHEAR');
    expect(setAttribute).toHaveBeenCalledWith(40, 'PredefinedType', '.SHEAR.');
  });

  test('selecting nothing while editing keeps the changes', async () => {
    const { edits, commitEdit } = editingStore();
    await show({ element: wall({}, edits), edits });
    expect(commitEdit).not.toHaveBeenCalled();
    await show({ element: null, edits });
    expect(commitEdit).toHaveBeenCalledTimes(1);
  });

  test('add property: an element without sets explains where to make one', async () => {
    const { edits } = editingStore();
    const store = fixtureStore({
      entities: [
        { id: 1, type: 'IfcProject' },
        { id: 9, type: 'IfcWall' },
      ],
    });
    await show({
      element: buildElement({ modelId: 'm', offset: 0, store, expressId: 9 }, edits),
      edits,
    });
    expect(root.textContent).toContain(
      'This element has no property set yet. Create one in the Editor, then add properties to it here.',
    );
  });
});
