// The plugin message bench's page: the page's selection holds 10,000 ids, and a sandboxed frame
// served by the real plugin host times its get-selection requests.

import { selectionStore } from '../../src/data/stores/selection';
import { servePluginFrame } from '../../src/shell/dock/plugin_host';

const COUNT = Number(new URLSearchParams(location.search).get('ids') ?? 10_000);

const PLUGIN = `<script>
  const waiting = new Map();
  let first;
  const loaded = new Promise((r) => (first = r));
  window.addEventListener('message', (e) => {
    const m = e.data;
    if (m && m.type === 'quovix:host:selection-changed') first(m.multiIds.length);
    if (m && m.type === 'quovix:host:response') waiting.get(m.requestId)?.(m.payload);
  });
  window.loaded = loaded;
  window.run = async (n) => {
    const times = [];
    let size = 0;
    for (let i = 0; i < n; i++) {
      const id = 'b' + i;
      const t0 = performance.now();
      const payload = await new Promise((r) => {
        waiting.set(id, r);
        parent.postMessage({ type: 'quovix:plugin:get-selection', requestId: id }, '*');
      });
      times.push(performance.now() - t0);
      waiting.delete(id);
      size = payload.multiIds.length;
    }
    return { times, size };
  };
</script>`;

declare global {
  interface Window {
    __pluginBench?: { ids: number };
  }
}

selectionStore.selectMany(Array.from({ length: COUNT }, (_, i) => i + 1));
const frame = document.createElement('iframe');
frame.setAttribute('sandbox', 'allow-scripts');
frame.srcdoc = PLUGIN;
servePluginFrame(frame);
document.body.appendChild(frame);
window.__pluginBench = { ids: COUNT };
