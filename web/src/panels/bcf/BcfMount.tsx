// The side panel's "bcf" entry in native renderer mode: one store per page, its native document
// store started the first time the panel is shown.

import { useEffect } from 'preact/hooks';
import { hubValue } from '../../platform/hub_keys';
import { saveBytes } from '../../platform/saves';
import { nativeSavedViewHost } from '../../viewer/saved_view/native_host';
import { BcfPanel } from './BcfPanel';
import { installSavedViewHost, savedViewHost } from './host';
import { startDesktopDocumentStore } from './native_store';
import { followSaveRequests } from './save_requests';
import { installBcfTestHook } from './test_hook';
import { ViewsStore } from './views_store';

let pageStore: ViewsStore | null = null;

export function desktopViewsStore(): ViewsStore {
  pageStore ??= new ViewsStore({ native: true });
  return pageStore;
}

/** The archive's name: the first model's file name without its extension, else "views". */
export function exportNameOf(records: unknown): string {
  const first: unknown = Array.isArray(records) ? records[0] : null;
  const r = first && typeof first === 'object' ? (first as { name?: unknown; path?: unknown }) : {};
  const file = typeof r.path === 'string' ? (r.path.split(/[\\/]/).pop() ?? '') : '';
  const stem = file.replace(/\.[^.]*$/, '').trim();
  if (stem) return stem;
  return typeof r.name === 'string' && r.name.trim() ? r.name.trim() : 'views';
}

export function BcfMount() {
  const store = desktopViewsStore();
  const records = hubValue<unknown>('models').value;
  useEffect(() => {
    void startDesktopDocumentStore(store);
    // The native layout's viewer is the native renderer.
    if (!savedViewHost.value) installSavedViewHost(nativeSavedViewHost());
  }, [store]);
  useEffect(() => followSaveRequests(store), [store]);
  // The program's panel check drives the round trip through a hook it asks for by switch.
  useEffect(() => installBcfTestHook(store, () => savedViewHost.value), [store]);
  return (
    <BcfPanel
      store={store}
      modelCount={Array.isArray(records) ? records.length : 0}
      confirm={(q) => window.confirm(q)}
      exportName={exportNameOf(records)}
      save={async (bytes, name) => {
        await saveBytes(bytes, name, 'application/zip');
      }}
    />
  );
}
