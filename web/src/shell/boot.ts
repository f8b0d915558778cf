// Page boot: pick the role from the query string, install what every desktop page shares, mount
// the role's view, and for the main window decide between the web viewer and parking while the
// native renderer shows the models. Every desktop-only step is skipped without the bridge.

import { h, render } from 'preact';
import { installNativeReader } from '../data/native_reader/reader';
import { installDemeshMirror } from '../data/simplify/native_page';
import { initTheme } from '../platform/features/theme/state';
import { initLocale, installLocaleHook } from '../translations';
import { resetEditState } from '../platform/edit_state';
import { resetHubKeys } from '../platform/hub_keys';
import { hasBridge, invoke } from '../platform/ipc';
import { installExternalLinks, installOutsidePressReport } from './page_hooks';
import { RoleView } from './RoleView';
import { chooseRole, readBootParams, type Role } from './roles';
import { sharedState } from '../platform/shared_state';
import { editShortcut, installEditShortcuts } from '../platform/shortcuts';
import { editStore } from '../data/edit_store';
import { removeSplashNow, watchSplash } from './splash';

export const FALLBACK_EVENT = 'quovix-webview-fallback';

export interface Booted {
  role: Role;
  /** Resolves once the role's view is mounted (or the main window has parked). */
  ready: Promise<void>;
  /** Unmounts the view and removes the page-wide listeners (tests boot many pages in one DOM). */
  dispose(): void;
}

function bootMain(root: HTMLElement, cleanups: (() => void)[]): Promise<void> {
  const docEl = document.documentElement;
  let viewer: Promise<void> | null = null;
  const mountViewer = (): Promise<void> => {
    // The splash is watched once, however many times the viewer is asked for.
    viewer ??= import('./host/app')
      .then((m) => {
        cleanups.push(m.mountViewer(root));
        docEl.dataset.viewerMode = 'webview';
      })
      .then(watchSplash);
    return viewer;
  };

  if (!hasBridge()) return mountViewer();

  const onFallback = (): void => {
    mountViewer().catch((err: unknown) => console.warn('[desktop] viewer load failed', err));
  };
  window.addEventListener(FALLBACK_EVENT, onFallback);
  cleanups.push(() => window.removeEventListener(FALLBACK_EVENT, onFallback));

  return invoke('desktop_main_viewer_enabled').then(
    (enabled) => {
      if (enabled === false && viewer === null) {
        invoke('update_window_open').catch((err: unknown) =>
          console.warn('[update] native window failed:', err),
        );
        docEl.dataset.viewerMode = 'native-fallback-parked';
        removeSplashNow();
        return;
      }
      return mountViewer();
    },
    (err: unknown) => {
      console.warn('[desktop] viewer bootstrap check failed', err);
      return mountViewer();
    },
  );
}

// Delete, undo and redo work in the native layout's views, its surfaces and tool windows; the
// deletion confirmation decides its own keys, and the main window has the web viewer's.
function takesEditShortcuts(role: Role): boolean {
  if (role.kind === 'surface') return role.surface !== 'edit-confirm';
  return role.kind === 'layout' || role.kind === 'tool';
}

// The main window keeps its own edit history: Ctrl+Z and Ctrl+Y step it (a tool that uses the keys
// itself, such as measuring, takes them first); Delete is the canvas's own.
function installPageHistoryKeys(target: Document = document): () => void {
  const onKey = (e: KeyboardEvent): void => {
    const command = editShortcut(e);
    if (command === 'native_edit_undo') editStore.undo();
    else if (command === 'native_edit_redo') editStore.redo();
    else return;
    e.preventDefault();
  };
  target.addEventListener('keydown', onKey);
  return () => target.removeEventListener('keydown', onKey);
}

export function boot(opts: { root?: HTMLElement; search?: string } = {}): Booted {
  const params = readBootParams(opts.search ?? window.location.search);
  const cleanups = [
    initTheme(),
    initLocale(),
    installLocaleHook(),
    installOutsidePressReport(params.panel),
    installExternalLinks(),
    installNativeReader(),
  ];
  const root = opts.root ?? document.getElementById('app') ?? document.body;
  const role = chooseRole(params);
  // Native pages show the desktop's simplification; the main window keeps its own store.
  if (params.panel !== null)
    cleanups.push(installDemeshMirror(opts.search ?? window.location.search));
  if (takesEditShortcuts(role)) cleanups.push(installEditShortcuts());
  else if (role.kind === 'main') cleanups.push(installPageHistoryKeys());

  let ready: Promise<void>;
  if (role.kind === 'main') {
    ready = bootMain(root, cleanups);
  } else {
    render(h(RoleView, { role, embedded: params.embedded }), root);
    // Surfaces and the backdrop stay hidden until they report in, and frames do not run while
    // hidden, so a splash would still cover them when they first show: they have none.
    if (params.embedded || role.kind === 'backdrop') removeSplashNow();
    else watchSplash();
    ready = Promise.resolve();
  }
  return {
    role,
    ready,
    dispose() {
      for (const c of cleanups) c();
      render(null, root);
      resetEditState();
      resetHubKeys();
      sharedState.reset();
    },
  };
}
