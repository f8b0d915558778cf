// The web viewer's host answering the tools the native layout already had: the summary and the
// spatial tree over the viewer's models (the same replies as the native host on the sample
// house), and run_clash and save_view through this page's own clash and views tabs in a browser,
// through the desktop's side panels inside the desktop.

import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { executeTool, type ToolServices } from '../src/panels/assistant/executor';
import type { Json } from '../src/panels/assistant/schema';
import { pageModels, type PageModel } from '../src/data/sync/models';
import { clashStore } from '../src/panels/clash/ClashMount';
import { followSaveRequests } from '../src/panels/bcf/save_requests';
import { ViewsStore } from '../src/panels/bcf/views_store';
import { hubValue, resetHubKeys } from '../src/platform/hub_keys';
import { NATIVE_SERVICES } from '../src/shell/automation/native_host';
import { webPanelTools, webServices, type WebView } from '../src/shell/automation/web_host';
import { browserPanelRequest, browserViewsStore } from '../src/shell/host/browser_tools';
import { installSavedViewHost } from '../src/viewer/saved_view/host';
import { houseModel, openHouse } from './filter_house';

const DRAWN = [40, 221, 268, 281, 189, 190, 2441, 72];

function house(): PageModel {
  return houseModel(openHouse(), {
    name: 'IfcOpenHouse.ifc',
    meshIds: new Set(DRAWN),
    maxExpressId: 3000,
  });
}

const webView: WebView = {
  models: () => pageModels.peek(),
  modelBounds: () => null,
  viewCommand: () => true,
  fitCamera: () => {},
  capture: async () => null,
};
const WEB = webServices(() => pageModels.peek(), webView);
const run = (services: ToolServices, tool: string, args: { [key: string]: Json } = {}) =>
  executeTool(tool, args, {}, services) as Promise<any>;

function capturing(fail = false) {
  installSavedViewHost({
    capture: async () => {
      if (fail) throw new Error('no frame');
      return {
        viewpoint: {
          guid: 'vp',
          perspectiveCamera: {
            cameraViewPoint: { x: 0, y: 0, z: 10 },
            cameraDirection: { x: 0, y: 0, z: -1 },
            cameraUpVector: { x: 0, y: 1, z: 0 },
            fieldOfView: 60,
          },
        } as never,
      };
    },
    restore: async () => {},
  });
}

const stops: (() => void)[] = [];
beforeEach(() => {
  pageModels.value = [house()];
});
afterEach(() => {
  for (const s of stops.splice(0)) s();
  pageModels.value = [];
  installSavedViewHost(null);
  browserPanelRequest.value = null;
  resetHubKeys();
  localStorage.clear();
});

describe('the web viewer host reading the models', () => {
  it('summarises and walks the tree as the native host does', async () => {
    const summary = await run(WEB, 'get_model_summary');
    expect(summary).toEqual(await run(NATIVE_SERVICES, 'get_model_summary'));
    expect(summary.models).toEqual([{ name: 'IfcOpenHouse.ifc', schema: 'IFC4', lengthUnit: 'm' }]);
    expect(summary.totalGeometryElements).toBe(DRAWN.length);
    expect(summary.storeys).toEqual(['Building Storey']);
    expect(summary.types[0]).toEqual({ type: 'IfcWallStandardCase', count: 4 });

    const cases: [{ [key: string]: Json }, (tree: any) => void][] = [
      [
        {},
        (tree) => {
          expect(tree.models[0].model).toBe('IfcOpenHouse.ifc');
          expect(tree.models[0].tree).toMatchObject({ type: 'IfcProject', name: 'IfcOpenHouse' });
          expect(tree).not.toHaveProperty('note');
        },
      ],
      [
        { maxDepth: 1 },
        (tree) => {
          // One level below the project: the site is listed, its building is not.
          expect(tree.models[0].tree.children).toEqual([
            { id: 24, type: 'IfcSite', name: 'Site', childrenNotListed: 1 },
          ]);
          expect(tree.note).toBe('1 node(s) left out by the depth/size cap.');
        },
      ],
    ];
    for (const [args, check] of cases) {
      const tree = await run(WEB, 'get_spatial_tree', args);
      expect(tree, JSON.stringify(args)).toEqual(
        await run(NATIVE_SERVICES, 'get_spatial_tree', args),
      );
      check(tree);
    }
  });
});

describe('the web viewer host in a browser', () => {
  it('saves the canvas view into the page views and shows their tab', async () => {
    capturing();
    const reply = await run(WEB, 'save_view', { title: ' Entrance ', note: 'Door sill' });
    expect(reply).toMatchObject({
      ok: true,
      title: 'Entrance',
      totalViews: 1,
      note: 'Saved to the Views panel; it exports as BCF for other BIM tools.',
    });
    const view = browserViewsStore()
      .views.peek()
      .find((v) => v.id === reply.id)!;
    expect(view.note).toBe('Door sill');
    expect(browserPanelRequest.peek()?.panel).toBe('bcf');
  });

  it('tells when the canvas cannot capture or has no frame', async () => {
    expect(await run(WEB, 'save_view', { title: 'x' })).toEqual({
      error: 'This viewer cannot capture views.',
    });
    capturing(true);
    expect(await run(WEB, 'save_view', { title: 'x' })).toEqual({
      error: 'The viewer is not ready to capture a view.',
    });
    expect(browserPanelRequest.peek()).toBeNull();
  });

  it('runs the clash tab on the page and answers its refusal without a canvas', async () => {
    const reply = await run(WEB, 'run_clash');
    expect(browserPanelRequest.peek()?.panel).toBe('clash');
    // No canvas is attached: the run fails as the clash tab shows it.
    expect(reply.error).toBe(
      'No element geometry to test: load a model with geometry, or wait until it has loaded.',
    );
    expect(reply.error).toBe(clashStore().error.peek());
  });
});

describe('the web viewer host inside the desktop', () => {
  it('asks the side panels for save_view and run_clash', async () => {
    const tools = webPanelTools(
      () => null,
      () => true,
    );
    const panel = new ViewsStore();
    capturing();
    stops.push(followSaveRequests(panel));
    const saved = (await tools.save_view!({ title: 'Side' }, {})) as any;
    expect(saved).toMatchObject({ ok: true, title: 'Side', totalViews: 1 });
    expect(panel.views.peek()).toHaveLength(1);
    expect(hubValue<unknown>('dock.right').value).toBe('bcf');
    expect(browserPanelRequest.peek()).toBeNull();
  });
});
