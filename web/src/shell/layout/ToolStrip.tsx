// The canvas tool strip beside the viewport ("tools" role): navigation tools, the tool windows,
// the selection's visibility actions, projection and view presets. This page also runs the
// tools' synchronisers and takes the viewport's keys, once for all pages.

import { useEffect, useRef } from 'preact/hooks';
import { t } from '../../translations';
import { hubIdSet, hubValue } from '../../platform/hub_keys';
import {
  clearFilters,
  focusSelection,
  hideSelection,
  installToolsRole,
  isolateSelection,
  isOpen,
  markupState,
  navMode,
  nativeTools,
  openTool,
  projection,
  refreshAnchors,
  selectionTargets,
  setMarkupEnabled,
  showAll,
  startWalk,
  toggleProjection,
  toolAction,
  toolsOf,
  walkState,
  xraySelection,
  type Tool,
} from '../tools/tool_state';

const VIEWS = ['top', 'bottom', 'front', 'back', 'left', 'right'] as const;

function Button(props: {
  label: string;
  title: string;
  pressed?: boolean;
  disabled?: boolean;
  attrs?: Record<string, string>;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      class={'tool-button' + (props.pressed ? ' active' : '')}
      title={props.title}
      aria-label={props.title}
      aria-pressed={props.pressed === undefined ? undefined : props.pressed}
      disabled={props.disabled}
      onClick={props.onClick}
      {...props.attrs}
    >
      {props.label}
    </button>
  );
}

function ToolButton(props: { tool: Tool; attr: string; pressed: boolean; onClick?: () => void }) {
  return (
    <Button
      label={t(`canvas.short.${props.tool}`)}
      title={t(`canvas.tools.${props.tool}`)}
      pressed={props.pressed}
      attrs={{ [props.attr]: '' }}
      onClick={props.onClick ?? (() => void openTool(props.tool))}
    />
  );
}

/** Whether the stored sun is switched on: the Sun button shows it, with its window closed too. */
function sunOn(): boolean {
  const settings = hubValue<{ sun?: { enabled?: unknown } } | null>('renderer.settings').value;
  return settings?.sun?.enabled === true;
}

export function ToolStrip() {
  const strip = useRef<HTMLDivElement>(null);

  useEffect(() => installToolsRole(), []);

  // Open tool windows stay anchored to their buttons while the strip changes size or scrolls.
  useEffect(() => {
    const el = strip.current;
    if (!el) return;
    const refresh = () => refreshAnchors();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(refresh);
    observer?.observe(el);
    el.addEventListener('scroll', refresh, { passive: true });
    window.addEventListener('resize', refresh);
    return () => {
      observer?.disconnect();
      el.removeEventListener('scroll', refresh);
      window.removeEventListener('resize', refresh);
    };
  }, []);

  const mode = navMode().value;
  const tools = toolsOf(nativeTools().value);
  const ortho = projection().value === 'orthographic';
  const walkOn = walkState().value?.active === true;
  const markupOn = markupState().value?.enabled === true;
  const focusOn = hubIdSet('focus.ids').size > 0;

  return (
    <div class="tool-strip" ref={strip} role="toolbar" aria-label={t('dock.side.tools')}>
      <div class="tool-group">
        <Button
          label={t('canvas.short.select')}
          title={t('canvas.tipSelect')}
          pressed={mode === 'select'}
          attrs={{ 'data-native-select': '' }}
          onClick={() => void toolAction('select')}
        />
        <Button
          label={t('canvas.short.marquee')}
          title={t('canvas.tipMarquee')}
          pressed={mode === 'marquee'}
          attrs={{ 'data-native-marquee': '' }}
          onClick={() => void toolAction('marquee')}
        />
        <Button
          label={t('canvas.short.measure')}
          title={t('canvas.tipMeasure')}
          pressed={mode === 'measure'}
          attrs={{ 'data-native-measure': '' }}
          onClick={() => void toolAction('measure')}
        />
        <ToolButton
          tool="markup"
          attr="data-native-markup"
          pressed={markupOn}
          onClick={() => setMarkupEnabled(!markupOn)}
        />
      </div>
      <div class="tool-group">
        <ToolButton tool="section" attr="data-native-section" pressed={tools.sectionEnabled} />
        <ToolButton tool="clip" attr="data-native-clip" pressed={tools.clipEnabled} />
        <Button
          label={t('canvas.short.walk')}
          title={ortho ? t('canvas.walkPerspectiveOnly') : t('canvas.tools.walk')}
          pressed={walkOn}
          disabled={ortho}
          attrs={{ 'data-native-walk': '' }}
          onClick={startWalk}
        />
      </div>
      <div class="tool-group canvas-btn-group" data-viewport-display-tools="">
        <ToolButton tool="sun" attr="data-sun-open" pressed={isOpen('sun') || sunOn()} />
        <ToolButton tool="grids" attr="data-native-grids-open" pressed={isOpen('grids')} />
        <ToolButton tool="points" attr="data-native-points-open" pressed={isOpen('points')} />
      </div>
      <div class="tool-group">
        <Button
          label={t('canvas.short.hide')}
          title={t('canvas.tipHide')}
          onClick={hideSelection}
        />
        <Button
          label={t('canvas.short.showAll')}
          title={t('canvas.tipShowAll')}
          onClick={showAll}
        />
        <Button
          label={t('canvas.short.isolate')}
          title={t('canvas.tipIsolate')}
          onClick={isolateSelection}
        />
        <Button
          label={t('canvas.short.xray')}
          title={t('canvas.tipXray')}
          onClick={xraySelection}
        />
        <Button
          label={t('canvas.short.focus')}
          title={t('canvas.tipFocus')}
          pressed={focusOn}
          disabled={!focusOn && selectionTargets().length === 0}
          attrs={{ 'data-focus-selection': '' }}
          onClick={focusSelection}
        />
        <Button
          label={t('canvas.short.clearFilters')}
          title={t('canvas.tipClearFilters')}
          onClick={clearFilters}
        />
      </div>
      <div class="tool-group">
        <Button
          label={ortho ? t('canvas.short.ortho') : t('canvas.short.persp')}
          title={t('canvas.tipProjection')}
          pressed={ortho}
          attrs={{ 'data-native-projection': '' }}
          onClick={toggleProjection}
        />
        <select
          class="tool-select"
          aria-label={t('canvas.short.views')}
          title={t('canvas.short.views')}
          data-native-views
          value=""
          onChange={(e) => {
            const el = e.target as HTMLSelectElement;
            const v = el.value;
            el.value = '';
            if (v) void toolAction('view_' + v);
          }}
        >
          <option value="" disabled>
            {t('canvas.short.views')}
          </option>
          {VIEWS.map((v) => (
            <option key={v} value={v}>
              {t(`canvas.view.${v}`)}
            </option>
          ))}
        </select>
        <Button
          label={t('canvas.short.fitSelection')}
          title={t('canvas.tipFitSelection')}
          onClick={() => void toolAction('fit_selection')}
        />
        <Button
          label={t('canvas.short.fitAll')}
          title={t('canvas.tipFitAll')}
          attrs={{ 'data-native-fit': '' }}
          onClick={() => void toolAction('fit_all')}
        />
      </div>
    </div>
  );
}
