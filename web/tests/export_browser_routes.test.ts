// Exports in a page without the desktop: a dropped file still carries its record path, but only
// the desktop can read that path, so every route must stay in the page and read the store's own
// copy of the bytes.
import { describe, expect, it } from 'vitest';
import { NO_SOURCE_TEXT, sourceTextOf } from '../src/panels/export/page_route';
import { chooseIfcRoute, type IfcRequest, type RouteModel } from '../src/panels/export/routes';
import { runExport, type ExportDeps, type PanelOptions } from '../src/panels/export/run';

const WALL = `ISO-10303-21;
HEADER;
FILE_DESCRIPTION((''),'2;1');
FILE_NAME('w.ifc','',(''),(''),'','','');
FILE_SCHEMA(('IFC4'));
ENDSEC;
DATA;
#1=IFCWALL('0000000000000000000001',$,'Wall A',$,$,$,$,$,$);
ENDSEC;
END-ISO-10303-21;
`;

function model(id: string, patch: Partial<RouteModel> = {}): RouteModel {
  return {
    id,
    name: `${id}.ifc`,
    format: 'ifc',
    schemaVersion: 'IFC4',
    sourcePath: `/records/${id}.ifc`,
    hidden: [],
    unappliedEdits: false,
    placementShift: false,
    fileSize: WALL.length,
    ...patch,
  };
}

function request(models: RouteModel[], patch: Partial<IfcRequest> = {}): IfcRequest {
  return {
    models,
    scope: models.length === 1 ? 'single' : 'merged',
    selectedModelId: models[0]!.id,
    target: '',
    visibleOnly: false,
    applyChanges: true,
    zip: false,
    nativeEdits: false,
    isolationActive: false,
    ...patch,
  };
}

describe('the IFC route with and without the desktop', () => {
  // bridge × a source path × edits the desktop has not been given.
  it.each<[string, boolean | undefined, boolean, boolean, string]>([
    ['desktop, path, no edits', true, true, false, 'native-single'],
    ['desktop left unsaid, path', undefined, true, false, 'native-single'],
    ['desktop, path, page edits', true, true, true, 'page'],
    ['desktop, no path', true, false, false, 'page'],
    ['browser, record path', false, true, false, 'page'],
    ['browser, record path, page edits', false, true, true, 'page'],
    ['browser, no path', false, false, false, 'page'],
  ])('one model: %s', (_, bridge, path, edits, kind) => {
    const m = model('a', {
      unappliedEdits: edits,
      ...(path ? {} : { sourcePath: undefined }),
    });
    const route = chooseIfcRoute(request([m], bridge === undefined ? {} : { bridge }));
    expect(route.kind).toBe(kind);
  });

  it.each<[string, boolean, string, string | undefined]>([
    ['desktop', true, 'native-merge', undefined],
    ['browser', false, 'page', 'a.ifc: no source path (not opened from disk)'],
  ])('two models: %s', (_, bridge, kind, blocker) => {
    const route = chooseIfcRoute(request([model('a'), model('b')], { bridge }));
    expect(route.kind).toBe(kind);
    expect(route.kind === 'page' ? route.blocker : undefined).toBe(blocker);
  });
});

describe('the source text a page export reads', () => {
  const resident = {
    byteLength: WALL.length,
    decodeUtf8: (s: number, e: number) => WALL.slice(s, e),
  };
  const never = () => Promise.reject(new Error('no desktop'));

  it('reads a resident store in the page, without any IPC', async () => {
    await expect(sourceTextOf({ name: 'a', resident, nativePath: '/x' }, never)).resolves.toBe(
      WALL,
    );
  });

  it('reads a partial store whole from the desktop', async () => {
    const bytes = new TextEncoder().encode(WALL);
    const calls: string[] = [];
    const text = await sourceTextOf({ name: 'a', resident: null, nativePath: '/m.ifc' }, (cmd) => {
      calls.push(cmd);
      return Promise.resolve(cmd === 'ifc_file_size' ? bytes.length : bytes);
    });
    expect(text).toBe(WALL);
    expect(calls).toEqual(['ifc_file_size', 'read_ifc_chunk']);
  });

  it('fails with the model name when neither is at hand', async () => {
    await expect(sourceTextOf({ name: 'a.ifc', resident: null }, never)).rejects.toThrow(
      `a.ifc${NO_SOURCE_TEXT}`,
    );
  });
});

const OPTIONS: PanelOptions = {
  projectName: '',
  scope: 'merged',
  selectedModelId: 'a',
  target: '',
  visibleOnly: false,
  applyChanges: true,
  assumeSharedUnit: false,
  mergeSites: '',
  mergeBuildings: '',
  mergeStoreys: 'by-name-then-elevation',
  deleteEmptyContainers: false,
  includeGeometry: true,
  onlyKnownProperties: true,
  meshLevel: '',
};

function browserDeps(saved: { name: string; bytes: Uint8Array }[], invoked: string[]): ExportDeps {
  return {
    bridge: false,
    nativeEdits: false,
    isolationActive: false,
    version: '3.0.0',
    webDomain: 'quovix.app',
    log: () => {},
    invoke: (cmd) => {
      invoked.push(cmd);
      return Promise.reject(new Error(`desktop bridge is not available for ${cmd}`));
    },
    pageSource: () => Promise.resolve({ text: WALL }),
    save: (bytes, name) => {
      saved.push({ name, bytes });
      return Promise.resolve(name);
    },
    confirmLarge: () => Promise.resolve(true),
    gatherMeshes: (models) =>
      Promise.resolve(
        new Map(
          models.map((m) => [
            m.id,
            [
              {
                expressId: 1,
                positions: [0, 0, 0, 1, 0, 0, 0, 1, 0],
                indices: [0, 1, 2],
                color: [1, 1, 1, 1] as const,
              },
            ],
          ]),
        ),
      ),
    assembleGlb: () => Promise.resolve(new Uint8Array([1, 2, 3, 4])),
  } as ExportDeps;
}

describe('exports in the browser never call the desktop', () => {
  it.each<[string, 'ifc' | 'glb', number, string]>([
    ['IFC of one dropped model', 'ifc', 1, 'a.ifc'],
    ['IFC of two dropped models merged', 'ifc', 2, 'a.ifc'],
    ['GLB of one dropped model', 'glb', 1, 'a.glb'],
  ])('%s', async (_, kind, count, file) => {
    const saved: { name: string; bytes: Uint8Array }[] = [];
    const invoked: string[] = [];
    const models = [model('a'), model('b')].slice(0, count);
    const outcome = await runExport(kind, models, OPTIONS, browserDeps(saved, invoked));
    expect(invoked).toEqual([]);
    expect(outcome).toMatchObject({ kind: 'saved', path: file });
    expect(saved.map((s) => s.name)).toEqual([file]);
    if (kind === 'ifc') expect(new TextDecoder().decode(saved[0]!.bytes)).toContain("'Wall A'");
  });
});
