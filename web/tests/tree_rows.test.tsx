import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { loadTreeSchema } from '../src/panels/tree/classes';
import type { HostModel } from '../src/panels/tree/host';
import { buildSpatialTree, defaultExpansion } from '../src/panels/tree/spatial';
import { setTreeSort } from '../src/panels/tree/tree_state';
import { rootNode, type Trees } from '../src/panels/tree/tree_types';
import { TreePanel } from '../src/panels/tree/TreePanel';
import { fixtureStore } from './model_fixture';
import { pageModel } from './page_model';
import { openHouseShape } from './tree_fixtures';

let host: HTMLElement;

beforeAll(() => loadTreeSchema());
beforeEach(() => {
  host = document.createElement('div');
  document.body.appendChild(host);
});
afterEach(() => {
  changes = [];
  render(null, host);
  host.remove();
  setTreeSort({ key: 'default', dir: 'asc' });
  window.localStorage.clear();
});

function trees(spatial: Trees['spatial']): Trees {
  return {
    spatial,
    class: rootNode('classroot', []),
    associations: rootNode('assocroot', []),
    groups: rootNode('groupsroot', []),
    layers: rootNode('layersroot', []),
    classifications: rootNode('classificationsroot', []),
  };
}

let changes: Set<string>[] = [];

async function show(model: HostModel, expanded: Set<string>): Promise<void> {
  const file = buildSpatialTree(
    model.store!,
    model.model.name,
    expanded,
    model.model.offset,
    model.fileNodeId,
    model.model.id,
  );
  await act(async () => {
    render(
      <TreePanel
        trees={trees(rootNode('spatialroot', [file], file.count))}
        expanded={expanded}
        onExpandedChange={(next) => changes.push(next)}
        models={[model]}
        search={null}
        defaultExpansion={() => new Set()}
        openProperties={() => {}}
      />,
      host,
    );
  });
}

const labelsShown = () =>
  [...host.querySelectorAll('.tree-row .tree-label')].map((e) => e.textContent);

describe('row marks', () => {
  test('a drawn element class without a mesh shows "no geometry" once coverage is complete', async () => {
    const store = fixtureStore(openHouseShape());
    const model: HostModel = {
      model: pageModel({
        id: 'm0',
        name: 'house',
        meshIds: new Set([189, 190]),
        geometryComplete: true,
        modelTag: 'ARC',
        nativeIfcxLayers: [
          { id: 'a', path: '/a.ifcx', name: 'base', enabled: true },
          { id: 'b', path: '/b.ifcx', name: 'paint', enabled: false },
        ],
      }),
      store,
      fileNodeId: 'file-m0',
    };
    await show(model, new Set([...defaultExpansion(store, 0, 'file-m0'), 'el-38', 'el-188']));
    const mark = (id: string) =>
      host.querySelector(`[data-node-id="${id}"] .tree-nogeo`)?.getAttribute('title') ?? null;
    expect(mark('el-221')).toBe(
      'No geometry shown: either the IFC gives this element no 3D shape, or the viewer failed to build its geometry while opening the file',
    );
    // Slabs with meshes, and the roof drawn through its parts, carry no mark.
    expect(mark('el-189')).toBeNull();
    expect(mark('el-188')).toBeNull();
    const file = host.querySelector('[data-node-id="file-m0"]')!;
    expect(file.querySelector('.tree-tag')?.textContent).toBe('ARC');
    expect(file.querySelector('.tree-badge')?.getAttribute('title')).toBe(
      'Composed from, weakest first:\n1. base\n2. paint — off',
    );
  });

  test('without complete coverage nothing is marked', async () => {
    const store = fixtureStore(openHouseShape());
    const model: HostModel = {
      model: pageModel({ id: 'm0', meshIds: new Set(), geometryComplete: false }),
      store,
      fileNodeId: 'file-m0',
    };
    await show(model, new Set([...defaultExpansion(store, 0, 'file-m0'), 'el-38']));
    expect(host.querySelector('.tree-nogeo')).toBeNull();
  });

  test('sorting by name reorders the storey elements but never the building levels', async () => {
    setTreeSort({ key: 'name', dir: 'asc' });
    expect(window.localStorage.getItem('norvel:tree-sort')).toBe('{"key":"name","dir":"asc"}');
    const store = fixtureStore(openHouseShape());
    const model: HostModel = {
      model: pageModel({ id: 'm0', name: 'house' }),
      store,
      fileNodeId: 'file-m0',
    };
    await show(model, new Set([...defaultExpansion(store, 0, 'file-m0'), 'el-38']));
    expect(labelsShown().slice(0, 10)).toEqual([
      'house',
      'IfcOpenHouse',
      'Site',
      'Building',
      'Building Storey',
      'Door',
      'East wall',
      'Footing',
      'North wall',
      'Roof',
    ]);
  });
});

describe('pinned levels', () => {
  test('scrolled into the storey, the lone levels fold into the file line', async () => {
    const store = fixtureStore(openHouseShape());
    const model: HostModel = {
      model: pageModel({ id: 'm0', name: 'house' }),
      store,
      fileNodeId: 'file-m0',
    };
    const expanded = new Set([...defaultExpansion(store, 0, 'file-m0'), 'el-38']);
    await show(model, expanded);
    expect(host.querySelector('.tree-pinned')).toBeNull();
    const scroller = host.querySelector<HTMLElement>('.tree-scroll')!;
    await act(async () => {
      scroller.scrollTop = 8 * 32;
      scroller.dispatchEvent(new Event('scroll'));
    });
    const lines = [...host.querySelectorAll('.tree-pinned-entry')].map((e) =>
      [...e.querySelectorAll('.tree-crumb')].map((c) => c.textContent),
    );
    expect(lines).toEqual([['house', 'IfcOpenHouse', 'Site', 'Building'], ['Building Storey']]);
    // Collapsing the storey from its pinned line.
    await act(async () => {
      host.querySelectorAll<HTMLElement>('.tree-pinned-entry .tree-toggle')[1]!.click();
    });
    expect(changes.at(-1)?.has('el-38')).toBe(false);
    expect(changes.at(-1)?.has('el-31')).toBe(true);
  });
});

describe('the depth notice row', () => {
  test('says in words why the breakdown stops, with the level cap', async () => {
    const { TreeRow } = await import('../src/panels/tree/TreeRow');
    const { depthNotice, TREE_DEPTH_CAP } = await import('../src/panels/tree/spatial');
    const node = depthNotice('el-1099');
    const noop = () => {};
    await act(async () => {
      render(
        <TreeRow
          row={{ node, depth: TREE_DEPTH_CAP, parent: 0, siblings: 1, modelId: 'm0' }}
          index={1}
          top={0}
          selected={false}
          expanded={false}
          needle=""
          ctx={{} as never}
          model={null}
          noGeometry={false}
          onActivate={noop}
          onDoubleClick={noop}
          onHover={noop}
          onToggle={noop}
        />,
        host,
      );
    });
    const text = host.querySelector('.tree-label')?.textContent ?? '';
    expect(text).toContain(String(TREE_DEPTH_CAP));
    expect(text).toMatch(/deeper than 1000 levels/);
    expect(host.querySelector('.tree-toggle')).toBeNull();
  });
});
