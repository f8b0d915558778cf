// save_view from a tool host: the Views panel's page captures its viewer and stores the view,
// answering through the hub; a viewer that cannot capture, or no answer, is told.

import { afterEach, describe, expect, test } from 'vitest';
import { followSaveRequests } from '../src/panels/bcf/save_requests';
import { ViewsStore } from '../src/panels/bcf/views_store';
import { installSavedViewHost } from '../src/viewer/saved_view/host';
import { saveViewTool } from '../src/shell/automation/save_view_tool';

const stops: (() => void)[] = [];
afterEach(() => {
  for (const s of stops.splice(0)) s();
  installSavedViewHost(null);
  // The browser store keeps its views in local storage.
  localStorage.clear();
});

let shots = 0;
function capturing() {
  installSavedViewHost({
    capture: async () => ({
      viewpoint: {
        guid: `vp-${++shots}`,
        perspectiveCamera: {
          cameraViewPoint: { x: 0, y: 0, z: 10 },
          cameraDirection: { x: 0, y: 0, z: -1 },
          cameraUpVector: { x: 0, y: 1, z: 0 },
          fieldOfView: 60,
        },
      } as never,
    }),
    restore: async () => {},
  });
}

describe('save_view', () => {
  test('the panel page stores the captured view with its title and note', async () => {
    const store = new ViewsStore();
    capturing();
    stops.push(followSaveRequests(store));
    const first = await saveViewTool({ title: '  North facade ', note: 'Check the gutter' });
    expect(first).toMatchObject({ ok: true, title: 'North facade', totalViews: 1 });
    const view = store.views.peek()[0]!;
    expect([view.id, view.note]).toEqual([first.id, 'Check the gutter']);
    // A blank title takes the panel's next default title.
    const second = await saveViewTool({ title: ' ' });
    expect(second.totalViews).toBe(2);
    expect(second.title).toBe(store.views.peek()[1]!.title);
    expect(second.title).not.toBe('');
  });

  test('waits for the panel to have its document before adding', async () => {
    const store = new ViewsStore();
    capturing();
    store.busy.value = true;
    stops.push(followSaveRequests(store));
    const pending = saveViewTool({ title: 'Later' });
    await new Promise((r) => setTimeout(r, 10));
    expect(store.views.peek()).toHaveLength(0);
    store.busy.value = false;
    expect(await pending).toMatchObject({ ok: true, title: 'Later', totalViews: 1 });
  });

  test('tells when nothing can capture or nothing answers', async () => {
    const store = new ViewsStore();
    stops.push(followSaveRequests(store));
    expect(await saveViewTool({ title: 'x' })).toEqual({
      error: 'This viewer cannot capture views.',
    });
    stops.splice(0).forEach((s) => s());
    expect(await saveViewTool({ title: 'y' }, 20)).toEqual({
      error: 'The viewer is not ready to capture a view.',
    });
  });
});
