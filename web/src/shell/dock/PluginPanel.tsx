// A plugin panel: a header with the plugin's name, its address and a close button, over the
// plugin's page in a sandboxed frame. The frame is built by hand so that every restriction is in
// place before its first navigation starts.

import { useEffect, useRef } from 'preact/hooks';
import { t } from '../../translations';
import { close, definitionFor, isWebUrl } from './registry';
import { servePluginFrame } from './plugin_host';

/** The frame's restrictions: scripts and forms only, nothing shared with the viewer's page. */
export const PLUGIN_SANDBOX = 'allow-scripts allow-forms';

/** A frame for `url`, not yet in the document; none for anything but http(s). */
export function makePluginFrame(url: string, title: string, doc: Document = document) {
  if (!isWebUrl(url)) return null;
  const frame = doc.createElement('iframe');
  frame.className = 'plugin-panel-iframe';
  frame.setAttribute('sandbox', PLUGIN_SANDBOX);
  frame.setAttribute('referrerpolicy', 'no-referrer');
  // No camera, microphone, clipboard or other feature is delegated.
  frame.setAttribute('allow', '');
  // The viewer's page is cross-origin isolated for its shared memory; a credentialless frame may
  // load a plugin page that sends no embedder headers of its own.
  frame.setAttribute('credentialless', '');
  frame.title = title;
  frame.src = url;
  return frame;
}

export function PluginPanel(props: { id: string }) {
  const def = definitionFor(props.id);
  const host = useRef<HTMLDivElement>(null);
  const url = def?.iframeUrl ?? '';
  const title = def?.title ?? props.id;
  useEffect(() => {
    const el = host.current;
    if (!el) return;
    const frame = makePluginFrame(url, title);
    if (!frame) return;
    const stop = servePluginFrame(frame);
    el.appendChild(frame);
    return () => {
      stop();
      frame.remove();
    };
  }, [url, title]);
  return (
    <section class="plugin-panel" data-plugin-panel={props.id}>
      <header class="plugin-panel-header">
        <div class="plugin-panel-heading">
          <span class="plugin-panel-title">{title}</span>
          <span class="plugin-panel-url" data-plugin-url>
            {url}
          </span>
        </div>
        <button
          type="button"
          class="plugin-panel-close"
          title={t('dock.marketplace.close')}
          aria-label={t('dock.marketplace.close')}
          onClick={() => close(props.id)}
        >
          ×
        </button>
      </header>
      {url === '' || !isWebUrl(url) ? (
        <p class="plugin-panel-missing">{t('dock.marketplace.needHttp')}</p>
      ) : (
        <div class="plugin-panel-frame" ref={host} />
      )}
    </section>
  );
}
