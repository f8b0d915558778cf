// Two models of one wall each (/m/a.ifc and /m/b.ifc), opened through the real root and canvas
// host over the fake parts and bridge, as the host's reload and scene tests start.

import { FederationRegistry } from '../src/data/federation_registry';
import { AppRoot } from '../src/shell/host/app_root';
import { CanvasHost } from '../src/shell/host/canvas_host';
import { ModelsRegistry } from '../src/shell/host/models';
import type { GeometryEvent } from '../src/viewer/types';
import { installBridge } from './fake_bridge';
import { encodeStore } from './native_reader_encode';
import { canvasInPage, fakeParts, info, mesh } from './viewer_host_fakes';

/** The native store of a model of one wall, #40. */
export const WALL_STORE = encodeStore({
  entities: [{ id: 40, type: 'IFCWALL', geometry: true }],
  types: [['IFCWALL', [40]]],
});

/** The geometry events of that model: the wall's one mesh. */
export const wallEvents = (): GeometryEvent[] => [
  { type: 'start', totalEstimate: 1 },
  { type: 'batch', meshes: [mesh(40)], totalSoFar: 1, coordinateInfo: info() },
  { type: 'complete', totalMeshes: 1, coordinateInfo: info() },
];

/** Opens both models in one batch; `add` is the open's own flag. The caller uninstalls the
 * returned bridge. */
export async function openTwoWallModels(add: boolean) {
  const bridge = installBridge((cmd) => {
    if (cmd === 'ifc_file_size') return 1024;
    if (cmd === 'get_native_store') return WALL_STORE.slice().buffer;
    if (cmd === 'memory_status') return {};
    return null;
  });
  const parts = fakeParts(wallEvents);
  const registry = new ModelsRegistry(new FederationRegistry());
  let root: AppRoot | null = null;
  const host = new CanvasHost({ parts, detail: () => root!.detail.peek() });
  root = new AppRoot(host, registry, true);
  await host.start(canvasInPage());
  await root.open(
    [
      { kind: 'path', path: '/m/a.ifc' },
      { kind: 'path', path: '/m/b.ifc' },
    ],
    add,
  );
  return { bridge, parts, registry, root };
}
