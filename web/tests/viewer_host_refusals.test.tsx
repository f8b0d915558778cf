// Files that are no model, opened or added in the browser: refused before the load starts, so
// the open models and the drawn scene stay as they were, with a notice naming each file and why
// that stays until "Got it". A file cut short opens, and its notice says what is drawn.

import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { FederationRegistry } from '../src/data/federation_registry';
import { endsAsStep, stepRefusal } from '../src/data/step_header';
import { AppRoot } from '../src/shell/host/app_root';
import { CanvasHost, resetSwitchRequest } from '../src/shell/host/canvas_host';
import { unsupportedDrops, unsupportedText } from '../src/shell/host/drop';
import { hideLoader, loaderVisible } from '../src/shell/host/loader_state';
import { statusLine } from '../src/shell/host/MainWindow';
import { ModelsRegistry } from '../src/shell/host/models';
import { openError } from '../src/shell/host/open_errors';
import { CorruptNotice, RefusedNotice } from '../src/shell/host/Overlays';
import type { GeometryEvent } from '../src/viewer/types';
import { MM_PROJECT, stepFile } from './data_parser_fixture';
import { canvasInPage, fakeParts, info, mesh } from './viewer_host_fakes';

const WALL = stepFile([
  ...MM_PROJECT,
  "#40=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,'South wall',$,$,$,#30,$,$);",
  '#30=IFCPRODUCTDEFINITIONSHAPE($,$,(#31));',
  "#31=IFCSHAPEREPRESENTATION($,'Body','Brep',());",
]);
const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]);
const NOT_STEP = 'is not an IFC file: it does not start with ISO-10303-21;';

const file = (parts: BlobPart[], name: string): File => new File(parts, name);

const events = (): GeometryEvent[] => [
  { type: 'start', totalEstimate: 1 },
  { type: 'batch', meshes: [mesh(40)], totalSoFar: 1, coordinateInfo: info() },
  { type: 'complete', totalMeshes: 1, coordinateInfo: info() },
];

let mount: HTMLElement | null = null;

beforeEach(() => {
  resetSwitchRequest();
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  if (mount) render(null, mount);
  mount?.remove();
  mount = null;
  openError.value = null;
  hideLoader();
  vi.restoreAllMocks();
});

async function browserRoot() {
  const parts = fakeParts(events);
  const host = new CanvasHost({ parts });
  const root = new AppRoot(host, new ModelsRegistry(new FederationRegistry()), false);
  await host.start(canvasInPage());
  return { root, renderer: () => parts.log.renderers[0]! };
}

async function shown(view: preact.JSX.Element): Promise<HTMLElement> {
  const el = document.createElement('div');
  document.body.appendChild(el);
  mount = el;
  await act(async () => render(view, el));
  return el;
}

describe('what is no STEP file at all', () => {
  test.each<[string, string | Uint8Array, string | null]>([
    ['empty.ifc', '', 'empty.ifc is empty'],
    ['photo.ifc', PNG, `photo.ifc ${NOT_STEP}`],
    ['blank.ifc', '\n \t\r\n', `blank.ifc ${NOT_STEP}`],
    ['data.ifc', 'DATA;\n#1=IFCWALL();', `data.ifc ${NOT_STEP}`],
    ['bom.ifc', '\uFEFF\uFEFF\n  ISO-10303-21;\nHEADER;', null],
    // Cut short, but a STEP file: the open shows what it has, and says so.
    ['cut.ifc', WALL.slice(0, WALL.length / 2), null],
    ['house.ifc', WALL, null],
  ])('%s', (name, content, refusal) => {
    const bytes = typeof content === 'string' ? new TextEncoder().encode(content) : content;
    expect(stepRefusal(name, bytes.length, bytes)).toBe(refusal);
  });

  test.each<[string, string, boolean]>([
    ['a whole file', WALL, true],
    ['blank lines after the end', `${WALL}\n\n  \n`, true],
    ['cut in the data', WALL.slice(0, WALL.length - 40), false],
    ['the end without its semicolon', WALL.trimEnd().slice(0, -1), false],
  ])('%s ends as a STEP file: %s', (_name, text, whole) => {
    expect(endsAsStep(new TextEncoder().encode(text))).toBe(whole);
  });
});

describe('a refused file leaves the scene as it was', () => {
  test.each([
    ['Open', false],
    ['Add', true],
  ])('%s of a PNG named .ifc and of an empty file', async (_how, add) => {
    const { root, renderer } = await browserRoot();
    await root.open([{ kind: 'file', file: file([WALL], 'house.ifc') }], false);
    const before = root.registry.models.value;
    expect(before.map((m) => m.name)).toEqual(['house.ifc']);
    const drawn = renderer().meshes.length;
    const cleared = renderer().cleared;
    expect(drawn).toBeGreaterThan(0);

    await root.open(
      [
        { kind: 'file', file: file([PNG], 'photo.ifc') },
        { kind: 'file', file: file([], 'empty.ifc') },
      ],
      add,
    );
    expect(root.registry.models.value).toBe(before);
    expect(renderer().meshes.length).toBe(drawn);
    expect(renderer().cleared).toBe(cleared);
    expect(root.refusedFiles.value).toEqual([`photo.ifc ${NOT_STEP}`, 'empty.ifc is empty']);
    expect(openError.value).toBeNull();
    expect(loaderVisible.value).toBe(false);
  });

  test('the notice stays through a later load until "Got it"', async () => {
    const { root } = await browserRoot();
    const el = await shown(<RefusedNotice root={root} />);
    await act(() =>
      root.open(
        [
          { kind: 'file', file: file([], 'empty.ifc') },
          { kind: 'file', file: file([WALL], 'house.ifc') },
        ],
        false,
      ),
    );
    // The good file of the same open loaded after the refusal; the notice is still there.
    expect(root.registry.models.value.map((m) => m.name)).toEqual(['house.ifc']);
    expect([...el.querySelectorAll('[data-refused-file]')].map((p) => p.textContent)).toEqual([
      'empty.ifc is empty',
    ]);
    await act(() => root.open([{ kind: 'file', file: file([WALL], 'b.ifc') }], true));
    expect(el.querySelector('[data-refused-notice]')).not.toBeNull();

    // A new open that refuses something shows its own refusals, not the old ones.
    await act(() => root.open([{ kind: 'file', file: file([PNG], 'c.ifc') }], true));
    expect(root.refusedFiles.value).toEqual([`c.ifc ${NOT_STEP}`]);
    await act(async () =>
      el.querySelector<HTMLButtonElement>('.host-card-actions button')!.click(),
    );
    expect(el.querySelector('[data-refused-notice]')).toBeNull();
    expect(root.registry.models.value.map((m) => m.name)).toEqual(['house.ifc', 'b.ifc']);
  });

  test('a drop names the files of kinds the viewer does not open', async () => {
    expect(unsupportedDrops(['/m/a.ifc', '/m/plans/notes.txt', 'C:\\m\\photo.png'])).toEqual([
      unsupportedText('notes.txt'),
      unsupportedText('photo.png'),
    ]);
    const { root } = await browserRoot();
    await root.open([], false, unsupportedDrops(['photo.png']));
    expect(root.refusedFiles.value).toEqual([
      'photo.png is not a model file: the viewer opens IFC, IFCZIP, IFCX, glTF/GLB, point-cloud and federation setup files',
    ]);
  });
});

describe('what the notice of a suspect model says matches the screen', () => {
  const SITE_ONLY = stepFile([
    ...MM_PROJECT,
    "#10=IFCSITE('2kZtyzTGj5pBvkPiovnHTM',$,'Site',$,$,$,#30,$,.ELEMENT.,$,$,$,$,$);",
    '#30=IFCPRODUCTDEFINITIONSHAPE($,$,(#31));',
    "#31=IFCSHAPEREPRESENTATION($,'Body','Brep',());",
  ]);

  test.each<[string, string, string, RegExp]>([
    // The terrain is drawn: the notice says what is shown, not that nothing can be.
    ['site.ifc', SITE_ONLY, 'shown', /only shapes of other things, such as the site's terrain/],
    ['cut.ifc', SITE_ONLY.slice(0, SITE_ONLY.indexOf('ENDSEC;\nEND-ISO')), 'cut', /cut short/],
  ])('%s', async (name, text, kind, body) => {
    const { root } = await browserRoot();
    await root.open([{ kind: 'file', file: file([text], name) }], false);
    expect(root.corruptModels.value).toEqual([name]);
    const el = await shown(<CorruptNotice root={root} />);
    const notice = el.querySelector<HTMLElement>('[data-corrupt-notice]')!;
    expect(notice.dataset.corruptNotice).toBe(kind);
    expect(notice.textContent).toMatch(body);
    expect(notice.textContent).not.toContain('nothing can be shown');
  });

  test('a sound file draws no notice', async () => {
    const { root } = await browserRoot();
    await root.open([{ kind: 'file', file: file([WALL], 'house.ifc') }], false);
    expect(root.corruptModels.value).toEqual([]);
  });
});

describe('the status line', () => {
  test.each<[string | null, boolean, string]>([
    [null, false, 'Ready'],
    ['Copied', false, 'Copied'],
    // While a model loads the line says so, whatever notice is left over.
    [null, true, 'Loading big.ifc'],
    ['Copied', true, 'Loading big.ifc'],
  ])('notice %j, loading %s: %s', (text, loading, line) => {
    expect(statusLine(text, loading, 'big.ifc')).toBe(line);
  });
});
