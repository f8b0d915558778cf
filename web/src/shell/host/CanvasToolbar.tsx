// The canvas's tool bar: selection and rectangle selection, measuring, the section plane, the clip
// box, walking, sun and sky, the visibility commands, the view commands and the viewer settings;
// and under it the panel of the tool that is open.

import { isolationGroups } from '../../data/stores/isolation';
import { hubValue } from '../../platform/hub_keys';
import { t } from '../../translations';
import { HoverOutlineToggle, SurfaceZoomToggle } from '../../viewer/camera/CameraToggles';
import { hoverOutlineSetting, surfaceZoomSetting } from '../../viewer/camera/settings';
import { MeasureBar } from '../../viewer/measure/MeasureBar';
import { annotationHistory } from '../../viewer/measure/history';
import { MarkupBar } from '../../viewer/markup/MarkupBar';
import { clipBoxStore } from '../../viewer/section/clip_box_store';
import { sectionStore, type SectionAxis } from '../../viewer/section/section_store';
import {
  CANVAS_COMMANDS,
  ISOLATE_FILTER_KEY,
  type CanvasCommandId,
} from '../../viewer/selection/commands';
import { focusIdSet, xrayIdSet } from '../../viewer/selection/frame_inputs';
import { SunSkyPanel } from '../../viewer/sun/SunSkyPanel';
import { openLocationTab, sunSite } from '../../panels/georef/page';
import { ViewerSettingsDialog } from '../../viewer/sun/ViewerSettingsDialog';
import { WalkPanel } from '../../viewer/walk/WalkPanel';
import { sanitizeWalkSettings, updateWalkSettings, WALK_KEY } from '../../viewer/walk/settings';
import { readDoc } from '../../viewer/markup/store';
import type { CanvasTools } from './canvas_tools';

const tipOf = (id: CanvasCommandId): string =>
  t(CANVAS_COMMANDS.find((c) => c.id === id)?.tooltipKey ?? '');

function ToolButton(props: {
  id: string;
  label: string;
  title: string;
  pressed?: boolean;
  disabled?: boolean;
  onClick(): void;
}) {
  return (
    <button
      type="button"
      class={`canvas-tool${props.pressed ? ' is-on' : ''}`}
      data-tool={props.id}
      title={props.title}
      aria-label={props.title}
      {...(props.pressed !== undefined ? { 'aria-pressed': props.pressed } : {})}
      disabled={props.disabled}
      onClick={props.onClick}
    >
      {props.label}
    </button>
  );
}

/** A visibility or selection command of the command table, with its own tooltip. */
function CommandButton(props: { tools: CanvasTools; id: CanvasCommandId; pressed?: boolean }) {
  const short: Partial<Record<CanvasCommandId, string>> = {
    hide: 'canvas.short.hide',
    showAll: 'canvas.short.showAll',
    isolate: 'canvas.short.isolate',
    xray: 'canvas.short.xray',
    focus: 'canvas.short.focus',
    clearFilters: 'canvas.short.clearFilters',
    clearXray: 'canvas.select.clearXray',
    clearFocus: 'canvas.select.clearFocus',
  };
  return (
    <ToolButton
      id={props.id}
      label={t(short[props.id] ?? '')}
      title={tipOf(props.id)}
      {...(props.pressed !== undefined ? { pressed: props.pressed } : {})}
      onClick={() => props.tools.runCommand(props.id)}
    />
  );
}

const AXES: readonly SectionAxis[] = ['down', 'front', 'side'];

/** Axis, position and flip of the section plane. */
function SectionControls() {
  const s = sectionStore.state.value;
  return (
    <section class="canvas-panel section-panel" data-section-panel>
      <div class="settings-row" role="group" aria-label={t('canvas.sectionAxis')}>
        <span>{t('canvas.sectionAxis')}</span>
        {AXES.map((axis) => (
          <button
            key={axis}
            type="button"
            data-section-axis={axis}
            aria-pressed={s.custom === null && s.axis === axis}
            onClick={() => sectionStore.setAxis(axis)}
          >
            {t(`canvas.axis.${axis}`)}
          </button>
        ))}
      </div>
      {s.custom !== null && <p class="settings-note">{t('canvas.sectionArbitrary')}</p>}
      <label class="settings-row">
        <span>{t('canvas.sectionPosition')}</span>
        <input
          type="range"
          name="sectionPosition"
          min={0}
          max={100}
          step={0.5}
          value={s.position}
          onInput={(e) => sectionStore.setPosition(Number((e.target as HTMLInputElement).value))}
        />
        <output>{`${Math.round(s.position)} %`}</output>
      </label>
      <label class="settings-row">
        <input
          type="checkbox"
          name="sectionFlip"
          checked={s.flipped}
          onChange={(e) => sectionStore.setFlipped((e.target as HTMLInputElement).checked)}
        />
        <span>{t('canvas.sectionFlip')}</span>
      </label>
    </section>
  );
}

function OpenPanel({ tools }: { tools: CanvasTools }) {
  switch (tools.panel.value) {
    case 'measure':
      return (
        <MeasureBar
          store={tools.measureStore}
          precise={tools.precise.value}
          onDimensionBox={() => tools.dimensionBox()}
          onClearAll={() => tools.clearMeasurements()}
        />
      );
    case 'section':
      return <SectionControls />;
    case 'markup':
      return (
        <MarkupBar
          store={tools.markupStore}
          doc={readDoc(hubValue('markup').value)}
          history={annotationHistory}
          changed={() => tools.requestRender()}
        />
      );
    case 'walk':
      return (
        <section class="canvas-panel">
          <WalkPanel
            settings={sanitizeWalkSettings(hubValue(WALK_KEY).value)}
            update={(patch) => updateWalkSettings(patch)}
            session={tools.walkSession}
            touch={typeof window !== 'undefined' && 'ontouchstart' in window}
          />
        </section>
      );
    case 'sun':
      return (
        <section class="canvas-panel">
          <SunSkyPanel
            store={tools.sunStore}
            site={sunSite.value}
            onSetLocation={() => openLocationTab()}
          />
        </section>
      );
    case 'settings':
      return (
        <ViewerSettingsDialog
          sun={tools.sunStore}
          navigation={{
            surfaceZoom: surfaceZoomSetting.signal,
            setSurfaceZoom: (on) => surfaceZoomSetting.set(on),
            hoverOutline: hoverOutlineSetting.signal,
            setHoverOutline: (on) => hoverOutlineSetting.set(on),
          }}
          onClose={() => tools.closePanel()}
        />
      );
    default:
      return null;
  }
}

export function CanvasToolbar({ tools }: { tools: CanvasTools }) {
  const mode = tools.mode.value;
  const panel = tools.panel.value;
  const section = sectionStore.state.value;
  const clip = clipBoxStore.state.value;
  const isolated = isolationGroups.value.some((g) => g.key === ISOLATE_FILTER_KEY);
  const projection = tools.projectionMode.value;
  return (
    <div class="canvas-toolbar-host" data-canvas-toolbar>
      <div class="canvas-toolbar" role="toolbar" aria-label={t('canvas.toolWindow')}>
        <div class="canvas-tool-group">
          <ToolButton
            id="select"
            label={t('canvas.short.select')}
            title={t('canvas.tipSelect')}
            pressed={mode !== 'marquee'}
            onClick={() => tools.setMode('orbit')}
          />
          <ToolButton
            id="rectangleSelect"
            label={t('canvas.short.marquee')}
            title={tipOf('rectangleSelect')}
            pressed={mode === 'marquee'}
            onClick={() =>
              mode === 'marquee' ? tools.setMode('orbit') : tools.runCommand('rectangleSelect')
            }
          />
        </div>
        <div class="canvas-tool-group">
          <ToolButton
            id="measure"
            label={t('canvas.short.measure')}
            title={t('canvas.tipMeasure')}
            pressed={panel === 'measure'}
            onClick={() => tools.togglePanel('measure')}
          />
          <ToolButton
            id="markup"
            label={t('topbar.markup')}
            title={t('topbar.markupHint')}
            pressed={panel === 'markup'}
            onClick={() => tools.togglePanel('markup')}
          />
          <ToolButton
            id="section"
            label={t('canvas.short.section')}
            title={t('canvas.tipSection')}
            pressed={section.enabled}
            onClick={() => tools.toggleSection()}
          />
          <ToolButton
            id="clipBox"
            label={t('canvas.short.clip')}
            title={tipOf('clipBox')}
            pressed={clip.enabled}
            onClick={() => tools.runCommand('clipBox')}
          />
          <ToolButton
            id="walk"
            label={t('canvas.short.walk')}
            title={
              projection === 'orthographic'
                ? t('canvas.walkPerspectiveOnly')
                : t('canvas.tools.walk')
            }
            pressed={tools.walking.value}
            disabled={projection === 'orthographic'}
            onClick={() => tools.togglePanel('walk')}
          />
          <ToolButton
            id="sun"
            label={t('canvas.short.sun')}
            title={t('canvas.tools.sun')}
            pressed={panel === 'sun'}
            onClick={() => tools.togglePanel('sun')}
          />
        </div>
        <div class="canvas-tool-group">
          <CommandButton tools={tools} id="hide" />
          <CommandButton tools={tools} id="showAll" />
          <CommandButton tools={tools} id="isolate" pressed={isolated} />
          <CommandButton tools={tools} id="xray" />
          <CommandButton tools={tools} id="focus" />
          <CommandButton tools={tools} id="clearFilters" />
          {xrayIdSet.value.size > 0 && <CommandButton tools={tools} id="clearXray" />}
          {focusIdSet.value.size > 0 && <CommandButton tools={tools} id="clearFocus" />}
        </div>
        <div class="canvas-tool-group">
          <ToolButton
            id="fitAll"
            label={t('canvas.short.fitAll')}
            title={t('canvas.tipFitAll')}
            onClick={() => tools.viewCommand('fitAll')}
          />
          <ToolButton
            id="fitSelection"
            label={t('canvas.short.fitSelection')}
            title={t('canvas.tipFitSelection')}
            onClick={() => tools.viewCommand('zoomSelection')}
          />
          <ToolButton
            id="projection"
            label={
              projection === 'orthographic' ? t('canvas.short.ortho') : t('canvas.short.persp')
            }
            title={t('canvas.tipProjection')}
            onClick={() => tools.viewCommand('toggleProjection')}
          />
        </div>
        <div class="canvas-tool-group">
          <SurfaceZoomToggle />
          <HoverOutlineToggle />
          <ToolButton
            id="settings"
            label="⚙"
            title={t('settings.viewer.title')}
            pressed={panel === 'settings'}
            onClick={() => tools.togglePanel('settings')}
          />
        </div>
      </div>
      <OpenPanel tools={tools} />
    </div>
  );
}
