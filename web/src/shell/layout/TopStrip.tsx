// The native layout's top bar ("top" role). The page lives as long as the window, so it also
// runs the role's start steps: the page hook the desktop opens files through, the files given at
// start-up, and the watchdog that offers to stop a stuck load.

import { useEffect, useRef } from 'preact/hooks';
import { postNotice } from '../../platform/features/notice/state';
import { openSceneFederation, saveSceneFederation } from '../../panels/federation/scene';
import { t } from '../../translations';
import { EXPORT_FAILED_PREFIX, TopBar } from '../bars/TopBar';
import { runEditCommand, editState } from '../../platform/edit_state';
import { hubValue } from '../../platform/hub_keys';
import { errorText, invoke } from '../../platform/ipc';
import { commandsBuilt } from '../../platform/stand_in_commands';
import { APP_VERSION } from '../../platform/version';
import { startLoadWatchdog } from './load_watchdog';
import { chooseAndOpen, openPaths } from './open_files';
import { TOP_PANELS, isPanelOpen, togglePanel } from './panel_toggles';
import { AnchorReporter, followAnchor } from './tool_anchor';
import { markupOn, measuringOn, setMarkup, setMeasuring } from './top_tools';

declare global {
  interface Window {
    /**
     * Opens the paths in the native viewer (the native side calls it): replacing the scene, or
     * added to it when `add` is true (files dropped on the viewport's right half).
     */
    __quovixNativeOpenPaths?: (paths: unknown, add?: unknown) => void;
  }
}

export { EXPORT_FAILED_PREFIX };

function modelNames(raw: unknown): string[] {
  if (!Array.isArray(raw)) return [];
  return raw.map((m) => {
    const name = (m as { name?: unknown } | null)?.name;
    return typeof name === 'string' ? name : '';
  });
}

/** The first model's name, then " +" and the number of further models. */
export function topFileName(names: readonly string[]): string {
  if (names.length === 0) return '';
  return names.length > 1 ? `${names[0]} +${names.length - 1}` : names[0]!;
}

function stringPaths(raw: unknown): string[] {
  return Array.isArray(raw) ? raw.filter((p): p is string => typeof p === 'string') : [];
}

/** The role's start steps; returns the function that undoes them. */
export function startTopRole(): () => void {
  const hook = (paths: unknown, add?: unknown): void =>
    void openPaths(stringPaths(paths), add === true);
  window.__quovixNativeOpenPaths = hook;
  let live = true;
  invoke('layout_auto_open').then(
    (paths) => {
      const list = stringPaths(paths);
      if (live && list.length > 0) void openPaths(list, false);
    },
    (err: unknown) => console.warn('[native-layout] layout_auto_open failed', err),
  );
  const stopWatchdog = startLoadWatchdog(hubValue<unknown>('loadProgress').signal);
  return () => {
    live = false;
    stopWatchdog();
    if (window.__quovixNativeOpenPaths === hook) delete window.__quovixNativeOpenPaths;
  };
}

function openExportWindow(): void {
  invoke('export_window_open').catch((err: unknown) =>
    postNotice(EXPORT_FAILED_PREFIX + errorText(err)),
  );
}

export function TopStrip() {
  const bar = useRef<HTMLElement | null>(null);
  const anchorEl = useRef<HTMLElement | null>(null);
  const reporter = useRef(new AnchorReporter());
  useEffect(() => startTopRole(), []);

  const markup = markupOn();
  const measuring = measuringOn();
  const toolOpen = markup || measuring;
  useEffect(() => {
    if (!toolOpen || !bar.current) return;
    const target = (): Element | null =>
      anchorEl.current ??
      bar.current?.querySelector('[data-native-markup]')?.closest('label') ??
      null;
    return followAnchor(reporter.current, target, bar.current);
  }, [toolOpen]);

  const onToolToggle = (button: HTMLElement, toggle: () => void): void => {
    anchorEl.current = button;
    reporter.current.report(button, true);
    toggle();
  };

  const names = modelNames(hubValue<unknown>('models').value);
  const status = hubValue<unknown>('export.window.status').value;
  const exportBusy = (status as { busy?: unknown } | null)?.busy === true;
  const doc = editState().document.value;

  return (
    <TopBar
      barRef={(el) => {
        bar.current = el;
      }}
      fileName={topFileName(names)}
      version={APP_VERSION}
      hasFile={names.length > 0}
      onOpen={() => void chooseAndOpen(false)}
      onAdd={() => void chooseAndOpen(true)}
      federation={{
        onSave: () => void saveSceneFederation(),
        onOpen: () => void openSceneFederation(),
      }}
      measure={{
        visible: true,
        active: measuring,
        onToggle: (b) => onToolToggle(b, () => setMeasuring(!measuring)),
      }}
      markup={{
        visible: true,
        active: markup,
        onToggle: (b) => onToolToggle(b, () => setMarkup(!markup)),
      }}
      panels={TOP_PANELS.map((p) => ({
        id: p.id,
        label: t(`topbar.panel.${p.id}`),
        open: isPanelOpen(p.id),
      }))}
      onTogglePanel={togglePanel}
      undo={{
        native: true,
        hidden: !commandsBuilt('native_edit_undo', 'native_edit_redo', 'native_edit_snapshot'),
        undoDepth: doc.undoDepth,
        redoDepth: doc.redoDepth,
        onUndo: () => void runEditCommand('native_edit_undo'),
        onRedo: () => void runEditCommand('native_edit_redo'),
      }}
      onExport={openExportWindow}
      exportBusy={exportBusy}
    />
  );
}
