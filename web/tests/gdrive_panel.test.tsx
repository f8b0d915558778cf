import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { storeToken, TOKEN_KEY, type TabStorage } from '../src/data/gdrive/auth';
import type { DriveFile } from '../src/data/gdrive/client';
import type { DriveConfig } from '../src/data/gdrive/config';
import { badgeOf, DrivePanel, sizeText } from '../src/panels/gdrive/DrivePanel';

const config: DriveConfig = {
  clientId: 'c',
  apiKey: 'k',
  apiBase: 'http://drive.test/drive/v3',
  authUrl: 'http://drive.test/auth',
};

let host: HTMLElement;
beforeEach(() => {
  host = document.createElement('div');
  document.body.append(host);
});
afterEach(() => {
  render(null, host);
  host.remove();
});

function memoryStorage(): TabStorage & { data: Map<string, string> } {
  const data = new Map<string, string>();
  return {
    data,
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => void data.set(k, v),
    removeItem: (k) => void data.delete(k),
  };
}

/** A Drive that lists the same files everywhere and answers 401 once told to. */
function fakeDrive() {
  const asked: URL[] = [];
  let refuse = false;
  const fetchFn = (async (input: RequestInfo | URL) => {
    const url = new URL(String(input));
    asked.push(url);
    if (refuse) return new Response('{}', { status: 401 });
    const files = [
      {
        id: 'f1',
        name: 'house <b>v2</b>.ifc',
        size: '2400000',
        modifiedTime: '2026-05-01T10:00:00Z',
      },
      { id: 'f2', name: 'scan.laz', size: '5000' },
      { id: 'd1', name: 'Drawings', mimeType: 'application/vnd.google-apps.folder' },
    ];
    return new Response(JSON.stringify({ files }), { status: 200 });
  }) as typeof fetch;
  return {
    fetchFn,
    asked,
    refuse: () => {
      refuse = true;
    },
  };
}

async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await act(async () => await new Promise((r) => setTimeout(r, 0)));
}

const text = () => host.textContent ?? '';

describe('Drive panel', () => {
  test('without a client id it says Drive is not configured', async () => {
    await act(async () => {
      render(
        <DrivePanel config={null} storage={memoryStorage()} signIn={() => true} open={() => {}} />,
        host,
      );
    });
    expect(text()).toContain('Google Drive not configured');
    expect(host.querySelector('[data-gdrive-action="sign-in"]')).toBeNull();
  });

  test('signed out it offers the sign-in, and says so when it cannot start', async () => {
    let asked = 0;
    await act(async () => {
      render(
        <DrivePanel
          config={config}
          storage={memoryStorage()}
          signIn={() => {
            asked++;
            return false;
          }}
          open={() => {}}
        />,
        host,
      );
    });
    expect(text()).toContain('Connect Google Drive');
    await act(async () =>
      (host.querySelector('[data-gdrive-action="sign-in"]') as HTMLElement).click(),
    );
    expect(asked).toBe(1);
    expect(text()).toContain('Google Drive sign-in failed.');
  });

  test('signed in it lists folders first, names as text, and opens two files as a federation', async () => {
    const storage = memoryStorage();
    storeToken(storage, 'tok', 3600);
    const drive = fakeDrive();
    const opened: [readonly DriveFile[], boolean][] = [];
    await act(async () => {
      render(
        <DrivePanel
          config={config}
          storage={storage}
          signIn={() => true}
          open={(files, add) => opened.push([files, add])}
          fetch={drive.fetchFn}
        />,
        host,
      );
    });
    await settle();
    const rows = [...host.querySelectorAll('[data-gdrive-file]')].map((r) =>
      r.getAttribute('data-gdrive-file'),
    );
    expect(rows).toEqual(['d1', 'f1', 'f2']);
    expect(host.querySelector('.gdrive-list b')).toBeNull();
    expect(text()).toContain('house <b>v2</b>.ifc');
    expect(text()).toContain('2.3 MB');
    expect([...host.querySelectorAll('.gdrive-badge')].map((b) => b.textContent)).toEqual([
      'IFC',
      'PTS',
    ]);
    const boxes = [...host.querySelectorAll<HTMLInputElement>('.gdrive-file input')];
    await act(async () => boxes[0]!.click());
    expect(host.querySelector('[data-gdrive-action="open"]')!.textContent).toBe('Open');
    await act(async () => boxes[1]!.click());
    const open = host.querySelector('[data-gdrive-action="open"]') as HTMLElement;
    expect(open.textContent).toBe('Open federation');
    await act(async () => open.click());
    expect(opened[0]![0].map((f) => f.id)).toEqual(['f1', 'f2']);
    expect(opened[0]![1]).toBe(false);
    await act(async () =>
      (host.querySelector('[data-gdrive-action="add"]') as HTMLElement).click(),
    );
    expect(opened[1]![1]).toBe(true);
  });

  test('a folder opens into the breadcrumbs and lists its own files', async () => {
    const storage = memoryStorage();
    storeToken(storage, 'tok', 3600);
    const drive = fakeDrive();
    await act(async () => {
      render(
        <DrivePanel
          config={config}
          storage={storage}
          signIn={() => true}
          open={() => {}}
          fetch={drive.fetchFn}
        />,
        host,
      );
    });
    await settle();
    await act(async () => (host.querySelector('.gdrive-folder') as HTMLElement).click());
    await settle();
    expect([...host.querySelectorAll('.gdrive-crumbs button')].map((b) => b.textContent)).toEqual([
      'My Drive',
      'Drawings',
    ]);
    expect(drive.asked.at(-1)!.searchParams.get('q')).toBe("trashed = false and 'd1' in parents");
  });

  test('a 401 while listing signs out', async () => {
    const storage = memoryStorage();
    storeToken(storage, 'tok', 3600);
    const drive = fakeDrive();
    drive.refuse();
    await act(async () => {
      render(
        <DrivePanel
          config={config}
          storage={storage}
          signIn={() => true}
          open={() => {}}
          fetch={drive.fetchFn}
        />,
        host,
      );
    });
    await settle();
    expect(text()).toContain('Connect Google Drive');
    expect(storage.data.has(TOKEN_KEY)).toBe(false);
  });

  test.each([
    [512, '512 B'],
    [1536, '2 KB'],
    [5 * 1024 * 1024 + 100_000, '5.1 MB'],
  ])('%i bytes read as %s', (n, want) => {
    expect(sizeText(n)).toBe(want);
  });

  test.each([
    ['a.IFCZIP', 'IFC'],
    ['b.ifcx', 'IFCX'],
    ['c.gltf', 'GLB'],
    ['d.bcfzip', 'BCF'],
    ['e.ids', 'IDS'],
    ['f.e57', 'PTS'],
    ['g.txt', null],
  ])('%s has the badge %s', (name, badge) => {
    expect(badgeOf(name)).toBe(badge);
  });
});
