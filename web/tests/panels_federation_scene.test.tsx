import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { hiddenStore } from '../src/data/stores/hidden';
import { buildFederationSetup } from '../src/panels/federation/setup';
import { sceneSetupSources } from '../src/panels/federation/scene';
import { resetEditState } from '../src/platform/edit_state';
import { resetHubKeys } from '../src/platform/hub_keys';
import { TopStrip } from '../src/shell/layout/TopStrip';
import { sharedState } from '../src/platform/shared_state';
import { pageModels, parseModelRecords, type PageModel } from '../src/data/sync/models';
import { settle, type FakeBridge } from './fake_bridge';
import { callsOf, mountStrip, setsOf, type Replies } from './strip_pages';

const house = {
  id: 'm1',
  scene: 2,
  name: 'House.ifc',
  path: '/m/House.ifc',
  offset: 0,
  maxExpressId: 40,
  fileSizeMb: 1,
  revision: 1,
  tag: 'ARC',
  hiddenOnLoad: false,
  modelIndex: 0,
};
const stack = {
  ...house,
  id: 'm2',
  name: 'stack.ifcx',
  path: '/m/ifcx/stack.ifcx',
  offset: 1_000_100,
  tag: '',
  hiddenOnLoad: true,
  modelIndex: 1,
  layers: [
    { id: 'L1', path: '/m/ifcx/base.ifcx', name: 'base.ifcx', enabled: true },
    { id: 'L2', path: '/m/ifcx/over.ifcx', name: 'over.ifcx', enabled: false },
  ],
};
const placed = { tx: 1.5, ty: -2, tz: 0, rx: 0, ry: 0, rz: 90, lengthUnitScale: 0.001 };
const editsWith = (transforms: unknown) => ({
  deleted: [],
  undoDepth: 1,
  redoDepth: 0,
  request: null,
  revision: 4,
  snapshot: { transforms },
});

describe('the scene as a setup', () => {
  test('keeps the hub’s order, the placements by model id and sizes of 0', () => {
    const sources = sceneSetupSources(parseModelRecords([house, stack]), {
      hiddenHere: () => null,
      snapshot: { transforms: { m1: placed, m9: { ...placed, tx: 7 } } },
    });
    const setup = buildFederationSetup(sources, new Date('2026-12-20T10:00:00Z'));
    expect(setup.models).toEqual([
      {
        order: 0,
        name: 'House.ifc',
        sizeBytes: 0,
        contentKey: null,
        hidden: false,
        tag: 'ARC',
        path: '/m/House.ifc',
        layers: null,
        transform: placed,
      },
      {
        order: 1,
        name: 'stack.ifcx',
        sizeBytes: 0,
        contentKey: null,
        hidden: true,
        tag: null,
        path: '/m/ifcx/stack.ifcx',
        layers: [
          { name: 'base.ifcx', sizeBytes: 0, enabled: true, id: 'L1', path: '/m/ifcx/base.ifcx' },
          { name: 'over.ifcx', sizeBytes: 0, enabled: false, id: 'L2', path: '/m/ifcx/over.ifcx' },
        ],
        transform: null,
      },
    ]);
  });

  test.each([
    ['loaded here and hidden', true, false, true],
    ['loaded here and shown, though hidden on load', false, true, false],
    ['not loaded here: the hub’s flag', null, true, true],
    ['not loaded here, shown on load', null, false, false],
  ])('a model %s saves hidden %s', (_case, here, onLoad, saved) => {
    const [source] = sceneSetupSources(parseModelRecords([{ ...house, hiddenOnLoad: onLoad }]), {
      hiddenHere: () => here,
      snapshot: undefined,
    });
    expect(source?.hidden).toBe(saved);
  });

  test.each([
    ['a placement with a non-finite value', { ...placed, tx: 'far' }],
    ['a scale of 0', { ...placed, lengthUnitScale: 0 }],
    ['a list', [1, 2, 3]],
  ])('%s is saved as no placement', (_case, transform) => {
    const [source] = sceneSetupSources(parseModelRecords([house]), {
      hiddenHere: () => null,
      snapshot: { transforms: { m1: transform } },
    });
    expect(source?.transform).toBeNull();
  });
});

let bridge: FakeBridge | null = null;
let root: HTMLElement;

beforeEach(() => {
  root = document.createElement('div');
  document.body.appendChild(root);
  window.history.replaceState(null, '', '/?panel=top');
});

afterEach(() => {
  render(null, root);
  root.remove();
  pageModels.value = [];
  resetEditState();
  resetHubKeys();
  sharedState.reset();
  bridge?.uninstall();
  bridge = null;
  window.history.replaceState(null, '', '/');
});

const mount = async (replies: Replies, snapshot: Record<string, unknown>) => {
  bridge = await mountStrip('native-app-top', <TopStrip />, root, replies, snapshot);
};
const calls = (cmd: string) => callsOf(bridge, cmd);

async function click(selector: string): Promise<void> {
  const el = root.querySelector<HTMLElement>(selector);
  if (!el) throw new Error(`no ${selector}`);
  await act(async () => {
    el.click();
  });
  await act(() => settle());
}

const written = (models: number) => () => ({ path: '/m/Site.quovixfed.json', models });

describe('the top bar’s federation entries', () => {
  test.each([
    [[], false],
    [[house], true],
  ])('with models %j the save is shown: %s; the open always', async (models, shown) => {
    await mount({}, { models });
    expect(root.querySelector('[data-top-open-federation]')?.textContent).toBe('Open federation…');
    const save = root.querySelector('[data-top-save-federation]');
    expect(save !== null).toBe(shown);
    if (shown) expect(save?.textContent).toBe('Save federation…');
  });

  test('saves the scene with this page’s visibility and the edit placements', async () => {
    await mount(
      { shell_save_dialog: '/m/Site.json', federation_write: written(2) },
      { models: [house, stack], 'native.edits': editsWith({ m2: placed }) },
    );
    // House is loaded here with every element hidden; the stack is not loaded here.
    pageModels.value = [{ id: 'm1', meshIds: new Set([3, 4]) } as unknown as PageModel];
    await act(async () => {
      hiddenStore.hideMany([3, 4]);
    });
    await click('[data-top-save-federation]');
    expect(calls('shell_save_dialog')).toEqual([
      {
        title: 'Save federation',
        defaultPath: '/m/House.quovixfed.json',
        filters: [{ name: 'Quovix federation', extensions: ['json'] }],
      },
    ]);
    const [write] = calls('federation_write') as { path: string; setup: { models: unknown[] } }[];
    expect(write?.path).toBe('/m/Site.json');
    expect(write?.setup.models).toMatchObject([
      { name: 'House.ifc', hidden: true, transform: null, tag: 'ARC' },
      { name: 'stack.ifcx', hidden: true, transform: placed },
    ]);
    expect(calls('notice_post')).toEqual([
      { text: 'Federation saved: Site.quovixfed.json (2 models)' },
    ]);
    expect(setsOf(bridge, 'federation.setupFile')).toEqual(['/m/Site.quovixfed.json']);
  });

  test.each([
    [
      'the last saved setup',
      { 'federation.setupFile': '/q/Last.quovixfed.json' },
      house.path,
      '/q/Last.quovixfed.json',
    ],
    ['the model’s folder and name', {}, '/m/a b/Tower.IFC', '/m/a b/Tower.quovixfed.json'],
    ['a model other than IFC keeps its extension', {}, '/m/box.glb', '/m/box.glb.quovixfed.json'],
  ])('proposes %s', async (_case, hub, path, proposed) => {
    await mount({ shell_save_dialog: null }, { models: [{ ...house, path }], ...hub });
    await click('[data-top-save-federation]');
    expect((calls('shell_save_dialog')[0] as { defaultPath: string }).defaultPath).toBe(proposed);
    expect(calls('federation_write')).toEqual([]);
    expect(calls('notice_post')).toEqual([]);
  });

  test('one model is told without the plural', async () => {
    await mount(
      { shell_save_dialog: '/m/Site.json', federation_write: written(1) },
      { models: [house] },
    );
    await click('[data-top-save-federation]');
    expect(calls('notice_post')).toEqual([
      { text: 'Federation saved: Site.quovixfed.json (1 model)' },
    ]);
  });

  test.each([
    [
      'a failed write',
      { federation_write: new Error('a model without a name cannot be saved') },
      'a model without a name cannot be saved',
    ],
    ['a failed dialog', { shell_save_dialog: new Error('no portal') }, 'no portal'],
  ])('%s is told as not saved and nothing is remembered', async (_case, failure, error) => {
    await mount({ shell_save_dialog: '/m/Site.json', ...failure }, { models: [house] });
    await click('[data-top-save-federation]');
    expect(calls('notice_post')).toEqual([{ text: `Federation not saved: ${error}` }]);
    expect(setsOf(bridge, 'federation.setupFile')).toEqual([]);
  });

  test('opens a chosen setup in place of the scene; a refusal is told', async () => {
    await mount(
      {
        shell_open_dialog: ['/m/Site.quovixfed.json'],
        native_open_paths: new Error('No model opened'),
      },
      { models: [] },
    );
    await click('[data-top-open-federation]');
    expect(calls('shell_open_dialog')).toEqual([
      {
        title: 'Open federation',
        multiple: false,
        filters: [{ name: 'Quovix federation', extensions: ['json'] }],
      },
    ]);
    expect(calls('native_open_paths')).toEqual([
      { paths: ['/m/Site.quovixfed.json'], add: false, hiddenPaths: [] },
    ]);
    expect(calls('notice_post')).toEqual([{ text: 'Project not opened: No model opened' }]);
  });
});
