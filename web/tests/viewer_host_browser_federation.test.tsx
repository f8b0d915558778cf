// Federation setups in the browser build: "Save federation…" downloads the setup of the page's
// models with their placements, the download reads back as the same setup, "Open federation…"
// hands the picked files to the page's open, and the tree offers the two only where a route is.

import { afterEach, describe, expect, test, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { FederationRegistry } from '../src/data/federation_registry';
import { saveFederationSetup } from '../src/panels/federation/actions';
import { installFederationRoute } from '../src/panels/federation/route';
import { TreeMount } from '../src/panels/tree/TreeMount';
import { notice } from '../src/platform/features/notice/state';
import type { AppRoot } from '../src/shell/host/app_root';
import {
  browserFederationRoute,
  downloadFederationHost,
  SETUP_PICKER_ACCEPT,
} from '../src/shell/host/browser_federation';
import { readSetupText } from '../src/shell/host/federation_restore';
import { ModelsRegistry } from '../src/shell/host/models';
import { settle } from './fake_bridge';
import { newRoot, tearDownView } from './view_root';

const MOVED = { tx: 3, ty: 0, tz: 0.5, rx: 0, ry: 0, rz: 45, lengthUnitScale: 1 };
const cleanups: (() => void)[] = [];

afterEach(() => {
  for (const c of cleanups.splice(0)) c();
  notice.value = null;
});

function openModels() {
  const registry = new ModelsRegistry(new FederationRegistry());
  const house = registry.add({ name: 'house.ifc', store: null, maxExpressId: 10, fileSizeMb: 1 });
  const boxes = registry.add({ name: 'boxes.glb', store: null, maxExpressId: 4, fileSizeMb: 1 });
  registry.sources.value = [
    { kind: 'file', file: new File(['x'.repeat(1234)], 'house.ifc') },
    { kind: 'file', file: new File(['y'.repeat(77)], 'boxes.glb') },
  ];
  registry.setPlacement(house.id, MOVED);
  registry.update(boxes.id, { modelTag: 'MEP' });
  return registry;
}

describe('saving in the browser', () => {
  test('downloads the setup, named after the first model, with each placement', async () => {
    const registry = openModels();
    const download = vi.fn(async () => undefined);
    const outcome = await saveFederationSetup(downloadFederationHost(registry, download));
    expect(outcome).toEqual({ ok: true, value: { path: 'house.quovixfed.json', models: 2 } });
    expect(download).toHaveBeenCalledTimes(1);
    const [text, name] = download.mock.calls[0] as unknown as [string, string];
    expect(name).toBe('house.quovixfed.json');
    expect(notice.value).toBe('Federation saved: house.quovixfed.json (2 models)');

    // What a later open reads from the downloaded file: the models in order, the placement of
    // the house, the sizes of the files that were picked.
    const read = readSetupText(text);
    if (!read.ok) throw new Error(read.error);
    expect(read.setup.models.map((m) => [m.name, m.sizeBytes, m.tag, m.transform, m.path])).toEqual(
      [
        ['house.ifc', 1234, null, MOVED, null],
        ['boxes.glb', 77, 'MEP', null, null],
      ],
    );
  });

  test('a second save keeps the name of the first; a failed download is not told as saved', async () => {
    const registry = openModels();
    const download = vi.fn(async () => undefined);
    const host = downloadFederationHost(registry, download);
    await saveFederationSetup(host);
    await saveFederationSetup(host);
    expect(download.mock.calls.map((c) => (c as unknown as [string, string])[1])).toEqual([
      'house.quovixfed.json',
      'house.quovixfed.json',
    ]);
    const failing = downloadFederationHost(registry, async () => {
      throw new Error('the download was blocked');
    });
    expect(await saveFederationSetup(failing)).toEqual({
      ok: false,
      error: 'the download was blocked',
    });
    expect(notice.value).toBe('Federation not saved: the download was blocked');
  });

  test('nothing is downloaded while no model is open', async () => {
    const download = vi.fn();
    const registry = new ModelsRegistry(new FederationRegistry());
    expect(await saveFederationSetup(downloadFederationHost(registry, download))).toBeNull();
    expect(download).not.toHaveBeenCalled();
  });
});

describe('opening in the browser', () => {
  test('the picked setup and model files go to the page’s open, in place of the scene', async () => {
    const open = vi.fn(async () => undefined);
    const appRoot = { registry: openModels(), open } as unknown as AppRoot;
    const setup = new File(['{}'], 'site.quovixfed.json');
    const model = new File(['m'], 'house.ifc');
    const pick = vi.fn(async () => [setup, model]);
    browserFederationRoute(appRoot, pick).open();
    await settle();
    expect(pick).toHaveBeenCalledWith(SETUP_PICKER_ACCEPT);
    expect(SETUP_PICKER_ACCEPT.split(',')).toEqual(expect.arrayContaining(['.json', '.ifc']));
    expect(open).toHaveBeenCalledWith(
      [
        { kind: 'file', file: setup },
        { kind: 'file', file: model },
      ],
      false,
    );
  });

  test('a cancelled picker opens nothing', async () => {
    const open = vi.fn();
    const appRoot = { registry: openModels(), open } as unknown as AppRoot;
    browserFederationRoute(appRoot, async () => []).open();
    await settle();
    expect(open).not.toHaveBeenCalled();
  });
});

describe('the tree’s federation buttons', () => {
  test('are offered only with a route, and call it', async () => {
    const root = newRoot();
    cleanups.push(() => tearDownView(root, null));
    await act(async () => {
      render(<TreeMount />, root);
    });
    // A page without the desktop and without a route of its own has nowhere to send them.
    expect(root.querySelector('[data-action="save-federation"]')).toBeNull();
    expect(root.querySelector('[data-action="open-federation"]')).toBeNull();

    const route = { save: vi.fn(), open: vi.fn() };
    await act(async () => {
      cleanups.push(installFederationRoute(route));
    });
    root.querySelector<HTMLElement>('[data-action="open-federation"]')!.click();
    expect(route.open).toHaveBeenCalledTimes(1);
    expect(root.querySelector('[data-action="save-federation"]')).not.toBeNull();
  });
});
