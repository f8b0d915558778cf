// The top bar: the open file, opening, the panel toggles, measuring and markup, undo and redo,
// export, the theme and the language. It only shows what its host gives it and reports clicks;
// the native layout's top strip is one host, the web viewer will be the other.

import type { ComponentChildren } from 'preact';
import { setTheme, theme } from '../../platform/features/theme/state';
import { LANGUAGES, isLanguage, locale, setLocale, t } from '../../translations';
import {
  ExportIcon,
  FolderIcon,
  MenuIcon,
  MoonIcon,
  PenIcon,
  PlusIcon,
  RedoIcon,
  RulerIcon,
  SunIcon,
  UndoIcon,
} from './bar_icons';

/** How a failed opening of the desktop's export window is told. */
export const EXPORT_FAILED_PREFIX = 'Export window not opened: ';

export interface ToolToggle {
  visible: boolean;
  active: boolean;
  /** Gets the toggle itself, whose rectangle anchors the tool's window. */
  onToggle: (button: HTMLElement) => void;
}

/**
 * A tool's on/off switch: a checkbox showing the tool's state as the program reports it. A click
 * asks for the change and leaves the box as it was, so the box never claims a state the tool did
 * not reach; the label, the switch's whole visible box, anchors the tool's window.
 */
function ToolSwitch(props: {
  toggle: ToolToggle;
  attr: string;
  title: string;
  label: string;
  icon: ComponentChildren;
}) {
  const { active } = props.toggle;
  return (
    <label class={`bar-toggle bar-switch${active ? ' is-on' : ''}`} title={props.title}>
      <input
        type="checkbox"
        class="bar-switch-box"
        checked={active}
        {...{ [props.attr]: '' }}
        onClick={(e) => {
          e.preventDefault();
          const box = e.currentTarget;
          props.toggle.onToggle(box.closest('label') ?? box);
        }}
      />
      {props.icon}
      <span>{props.label}</span>
    </label>
  );
}

export interface PanelToggle {
  id: string;
  label: string;
  open: boolean;
}

/** Native undo follows the edit document; the web viewer's shows its own depth. */
export interface UndoInput {
  native: boolean;
  undoDepth: number;
  redoDepth: number;
  onUndo: () => void;
  onRedo: () => void;
  /** True while the undo and redo commands stand in for later work: the buttons are not shown. */
  hidden?: boolean;
}

/** Saving the open models as a federation setup (only with a model open) and opening one. */
export interface FederationInput {
  onSave: () => void;
  onOpen: () => void;
}

export interface TopBarProps {
  fileName: string;
  version: string;
  hasFile: boolean;
  onOpen: () => void;
  onAdd: () => void;
  /** Federation setups; absent where no desktop saves or opens them. */
  federation?: FederationInput;
  measure: ToolToggle;
  markup: ToolToggle;
  panels: readonly PanelToggle[];
  onTogglePanel: (id: string) => void;
  /** "Add tool or plugin"; absent where no marketplace can open. */
  onAddPlugin?: () => void;
  /** The menu button, which shows or hides the host's side panels; absent where there are none. */
  menu?: { open: boolean; onToggle: () => void } | undefined;
  undo: UndoInput;
  onExport: () => void;
  exportBusy: boolean;
  barRef?: (el: HTMLElement | null) => void;
}

function undoTitles(undo: UndoInput): [string, string] {
  if (undo.native) return [`${t('topbar.undo')} (Ctrl+Z)`, `${t('topbar.redo')} (Ctrl+Y)`];
  return [`${t('topbar.undo')} (${undo.undoDepth})`, `${t('topbar.redo')} (${undo.redoDepth})`];
}

export function TopBar(props: TopBarProps) {
  const [undoTitle, redoTitle] = undoTitles(props.undo);
  const version = props.version ? `v${props.version}` : '';
  return (
    <header
      class="top-bar"
      ref={(el) => props.barRef?.(el)}
      data-has-file={props.hasFile ? 'true' : 'false'}
    >
      {props.menu ? (
        <button
          type="button"
          class={`icon-button${props.menu.open ? ' is-on' : ''}`}
          data-top-menu
          aria-pressed={props.menu.open}
          title={t('topbar.menu')}
          aria-label={t('topbar.menu')}
          onClick={props.menu.onToggle}
        >
          <MenuIcon />
        </button>
      ) : null}
      <div class="top-bar-title" title={`${t('topbar.appName')} ${version}`.trim()}>
        <span class="top-bar-app">{t('topbar.appName')}</span>
        <span class="top-bar-file" data-top-file-name>
          {props.hasFile ? props.fileName : t('topbar.noFile')}
        </span>
      </div>
      <div class="top-bar-group">
        <button type="button" class="bar-button" data-top-open onClick={props.onOpen}>
          <FolderIcon />
          <span>{t('topbar.open')}</span>
        </button>
        <button
          type="button"
          class="bar-button"
          data-top-add
          title={t('topbar.addHint')}
          onClick={props.onAdd}
        >
          <PlusIcon />
          <span>{t('topbar.add')}</span>
        </button>
        {props.federation ? (
          <button
            type="button"
            class="bar-button"
            data-top-open-federation
            onClick={props.federation.onOpen}
          >
            <span>{t('topbar.openFederation')}</span>
          </button>
        ) : null}
        {props.federation && props.hasFile ? (
          <button
            type="button"
            class="bar-button"
            data-top-save-federation
            onClick={props.federation.onSave}
          >
            <span>{t('topbar.saveFederation')}</span>
          </button>
        ) : null}
      </div>
      <div class="top-bar-panels" role="group" aria-label={t('topbar.panels')}>
        {props.panels.map((p) => (
          <button
            key={p.id}
            type="button"
            class={`bar-toggle${p.open ? ' is-on' : ''}`}
            aria-pressed={p.open}
            data-top-panel={p.id}
            onClick={() => props.onTogglePanel(p.id)}
          >
            {p.label}
          </button>
        ))}
        {props.onAddPlugin ? (
          <button type="button" class="bar-toggle" data-top-add-plugin onClick={props.onAddPlugin}>
            <PlusIcon />
            <span>{t('topbar.addPlugin')}</span>
          </button>
        ) : null}
      </div>
      <div class="top-bar-group">
        {props.measure.visible ? (
          <ToolSwitch
            toggle={props.measure}
            attr="data-native-measure"
            title={t('topbar.measureHint')}
            label={t('topbar.measure')}
            icon={<RulerIcon />}
          />
        ) : null}
        {props.markup.visible ? (
          <ToolSwitch
            toggle={props.markup}
            attr="data-native-markup"
            title={t('topbar.markupHint')}
            label={t('topbar.markup')}
            icon={<PenIcon />}
          />
        ) : null}
      </div>
      <div class="top-bar-group" hidden={props.undo.hidden}>
        <button
          type="button"
          class="icon-button"
          data-native-undo={props.undo.native ? '' : undefined}
          data-top-undo
          title={undoTitle}
          aria-label={undoTitle}
          disabled={props.undo.undoDepth <= 0}
          onClick={props.undo.onUndo}
        >
          <UndoIcon />
        </button>
        <button
          type="button"
          class="icon-button"
          data-top-redo
          title={redoTitle}
          aria-label={redoTitle}
          disabled={props.undo.redoDepth <= 0}
          onClick={props.undo.onRedo}
        >
          <RedoIcon />
        </button>
      </div>
      <div class="top-bar-group top-bar-end">
        <button
          type="button"
          class="bar-button bar-primary"
          data-top-export
          data-export-open
          disabled={props.exportBusy}
          aria-busy={props.exportBusy}
          onClick={props.onExport}
        >
          <ExportIcon />
          <span>{t('topbar.export')}</span>
        </button>
        <ThemeAndLanguage />
      </div>
    </header>
  );
}

/** The theme toggle and the language choice, which end the top bar of every main window. */
export function ThemeAndLanguage() {
  const dark = theme.value === 'dark';
  return (
    <>
      <button
        type="button"
        class="icon-button"
        data-top-theme
        title={dark ? t('topbar.lightMode') : t('topbar.darkMode')}
        aria-label={dark ? t('topbar.lightMode') : t('topbar.darkMode')}
        onClick={() => setTheme(dark ? 'light' : 'dark')}
      >
        {dark ? <SunIcon /> : <MoonIcon />}
      </button>
      <select
        class="bar-select top-bar-lang"
        data-top-language
        aria-label={t('topbar.language')}
        value={locale.value}
        onChange={(e) => {
          const value = e.currentTarget.value;
          if (isLanguage(value)) setLocale(value);
        }}
      >
        {LANGUAGES.map((l) => (
          <option key={l.value} value={l.value}>
            {l.label}
          </option>
        ))}
      </select>
    </>
  );
}
