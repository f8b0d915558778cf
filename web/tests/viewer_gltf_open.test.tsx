import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { FederationRegistry } from '../src/data/federation_registry';
import { buildClassTree } from '../src/panels/tree/class_tree';
import { loadTreeSchema } from '../src/panels/tree/classes';
import type { HostModel } from '../src/panels/tree/host';
import { treeGroupMode } from '../src/panels/tree/tree_state';
import { rootNode, type TreeNode } from '../src/panels/tree/tree_types';
import { TreePanel } from '../src/panels/tree/TreePanel';
import { modelStoreOf } from '../src/data/sync/store';
import { GLB_MESSAGES } from '../src/viewer/gltf/ingest';
import { AppRoot } from '../src/shell/host/app_root';
import { CanvasHost, resetSwitchRequest } from '../src/shell/host/canvas_host';
import { currentFileName, hideLoader } from '../src/shell/host/loader_state';
import { ModelsRegistry } from '../src/shell/host/models';
import { openError } from '../src/shell/host/open_errors';
import { pageModel } from './page_model';
import {
  boxPrimitive,
  fileOf,
  glbBytes,
  gltfDocument,
  gltfText,
  type NodeSpec,
} from './viewer_gltf_fixtures';
import { canvasInPage, fakeParts } from './viewer_host_fakes';

const MARKUP_NAME = '<img src=x onerror="alert(1)"> Door';
const NODES: NodeSpec[] = [
  { name: 'Slab', primitives: [boxPrimitive([0, -0.5, 0], [10, 1, 10])] },
  { name: MARKUP_NAME, translation: [2, 1, 0], primitives: [boxPrimitive()] },
];

let mount: HTMLElement | null = null;

beforeAll(() => loadTreeSchema());
beforeEach(() => {
  resetSwitchRequest();
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => {
  if (mount) render(null, mount);
  mount = null;
  openError.value = null;
  treeGroupMode.value = 'spatial';
  hideLoader();
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

async function browserRoot() {
  // The engine is never asked: glTF geometry is built by the import.
  const parts = fakeParts(() => []);
  const registry = new ModelsRegistry(new FederationRegistry());
  let root: AppRoot | null = null;
  const host = new CanvasHost({ parts, detail: () => root!.detail.peek() });
  root = new AppRoot(host, registry, false);
  (host as unknown as { options: { onGeometryComplete: unknown } }).options.onGeometryComplete = (
    i: number,
    inf: never,
    r: never,
  ) => root!.geometryComplete(i, inf, r);
  await host.start(canvasInPage());
  return { root, parts, registry, renderer: () => parts.log.renderers[0]! };
}

const leafLabels = (node: TreeNode): string[] =>
  node.children ? node.children.flatMap(leafLabels) : [node.label];

describe('opening a picked or dropped glTF file', () => {
  test('registers a "glb" model with its nodes, draws its meshes and logs the import', async () => {
    const { root, parts, registry, renderer } = await browserRoot();
    const file = fileOf(await glbBytes(gltfDocument(NODES)), 'parts.glb');
    await root.open([{ kind: 'file', file }], false);

    expect(openError.value).toBeNull();
    const [model] = registry.models.value;
    expect(model).toMatchObject({
      name: 'parts.glb',
      format: 'glb',
      maxExpressId: 2,
      geometryComplete: true,
    });
    expect(model!.store!.schema).toBe('IFC4');
    expect(modelStoreOf(model!.store!)?.fileSize).toBe(file.size);
    expect(model!.store!.ids().map((id) => model!.store!.entity(id)?.name)).toEqual([
      'Slab',
      MARKUP_NAME,
    ]);
    expect(await model!.store!.attributes(2)).toMatchObject({ Name: MARKUP_NAME });
    expect(parts.log.adaptive).toBe(0);
    expect(renderer().meshes.map((m) => m.expressId)).toEqual([1, 2]);
    expect([...model!.meshIds]).toEqual([1, 2]);
    expect(registry.loadRecords.get(model!.id)).toMatchObject({ path: 'prebuilt', triangles: 24 });
    expect(vi.mocked(console.info)).toHaveBeenCalledWith(
      '[glb] parts.glb: 2 nodes, 2 meshes, 24 triangles',
    );
    expect(model!.coordinateInfo?.originalBounds).toEqual({
      min: { x: -5, y: -1, z: -5 },
      max: { x: 5, y: 2, z: 5 },
    });
    expect(currentFileName.value).toBe('parts.glb');
  });

  test('the class view lists the nodes, and a name with markup shows as text', async () => {
    const { root, registry } = await browserRoot();
    const file = fileOf(await gltfText(gltfDocument(NODES), 'embedded'), 'parts.gltf');
    await root.open([{ kind: 'file', file }], false);
    const [model] = registry.models.value;
    const store = modelStoreOf(model!.store!)!;
    const classTree = buildClassTree([{ store, offset: model!.offset }]);
    expect(leafLabels(classTree)).toEqual(['Slab', MARKUP_NAME]);

    const host: HostModel = {
      model: pageModel({ id: model!.id, name: model!.name, format: 'glb' }),
      store,
      fileNodeId: `file-${model!.id}`,
    };
    mount = document.createElement('div');
    document.body.appendChild(mount);
    treeGroupMode.value = 'class';
    const expanded = new Set(classTree.children!.map((c) => c.id));
    await act(async () => {
      render(
        <TreePanel
          trees={{
            spatial: rootNode('spatialroot', []),
            class: classTree,
            associations: rootNode('assocroot', []),
            groups: rootNode('groupsroot', []),
            layers: rootNode('layersroot', []),
            classifications: rootNode('classificationsroot', []),
          }}
          expanded={expanded}
          onExpandedChange={() => {}}
          models={[host]}
          search={null}
          defaultExpansion={() => new Set()}
          openProperties={() => {}}
        />,
        mount!,
      );
    });
    const labels = [...mount.querySelectorAll('.tree-row .tree-label')].map((e) => e.textContent);
    expect(labels).toContain(MARKUP_NAME);
    expect(mount.querySelector('img')).toBeNull();
  });

  test('a second file is added in its own id range, and a detail change redraws both', async () => {
    const { root, parts, registry, renderer } = await browserRoot();
    const bytes = await glbBytes(gltfDocument(NODES));
    await root.open([{ kind: 'file', file: fileOf(bytes, 'a.glb') }], false);
    await root.open([{ kind: 'file', file: fileOf(bytes, 'b.GLB') }], true);
    const [a, b] = registry.models.value;
    expect(b!.offset).toBeGreaterThan(a!.maxExpressId);
    const ids = [1, 2, b!.offset + 1, b!.offset + 2];
    expect(renderer().meshes.map((m) => m.expressId)).toEqual(ids);

    await root.setDetail('high');
    // The kept meshes are drawn again, their ids moved into the range once, not twice.
    expect(renderer().meshes.map((m) => m.expressId)).toEqual(ids);
    expect(parts.log.adaptive).toBe(0);
    expect(registry.models.value.map((m) => [...m.meshIds])).toEqual([
      [1, 2],
      [b!.offset + 1, b!.offset + 2],
    ]);
  });

  test('a failed import keeps the open model, restores its name and shows the notice', async () => {
    const { root, registry } = await browserRoot();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await root.open(
      [{ kind: 'file', file: fileOf(await glbBytes(gltfDocument(NODES)), 'parts.glb') }],
      false,
    );
    const external = await gltfText(gltfDocument(NODES), 'external');
    const outcome = root.open([{ kind: 'file', file: fileOf(external, 'site.gltf') }], false);
    await outcome;
    expect(warn).toHaveBeenCalledWith('[glb] open failed:', GLB_MESSAGES.external);
    expect(openError.value).toEqual({ kind: 'glb-failed', message: GLB_MESSAGES.external });
    expect(registry.models.value.map((m) => m.name)).toEqual(['parts.glb']);
    expect(currentFileName.value).toBe('parts.glb');
  });
});
