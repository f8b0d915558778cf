// The side panel's "bcf" entry in native renderer mode: one store per page, its native document
// store started the first time the panel is shown.

import { useEffect } from 'preact/hooks';
import { hubValue } from '../../platform/hub_keys';
import { nativeSavedViewHost } from '../../viewer/saved_view/native_host';
import { BcfPanel } from './BcfPanel';
import { installSavedViewHost, savedViewHost } from './host';
import { startDesktopDocumentStore } from './native_store';
import { ViewsStore } from './views_store';

let pageStore: ViewsStore | null = null;

export function desktopViewsStore(): ViewsStore {
  pageStore ??= new ViewsStore({ native: true });
  return pageStore;
}

export function BcfMount() {
  const store = desktopViewsStore();
  const records = hubValue<unknown>('models').value;
  useEffect(() => {
    void startDesktopDocumentStore(store);
    // The native layout's viewer is the native renderer.
    if (!savedViewHost.value) installSavedViewHost(nativeSavedViewHost());
  }, [store]);
  return (
    <BcfPanel
      store={store}
      modelCount={Array.isArray(records) ? records.length : 0}
      confirm={(q) => window.confirm(q)}
    />
  );
}
