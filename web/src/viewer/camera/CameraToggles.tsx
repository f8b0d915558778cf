// The top-bar items of the canvas's navigation preferences: surface zoom and the hover outline.
// Each is a pressed/unpressed toggle that stores the choice at once.

import { t } from '../../translations';
import { hoverOutlineSetting, surfaceZoomSetting, type FlagSetting } from './settings';

function FlagToggle(props: { setting: FlagSetting; label: string; hint: string; id: string }) {
  const on = props.setting.signal.value;
  return (
    <button
      type="button"
      class={`bar-toggle${on ? ' is-on' : ''}`}
      aria-pressed={on}
      data-camera-toggle={props.id}
      title={props.hint}
      onClick={() => props.setting.set(!on)}
    >
      <span>{props.label}</span>
    </button>
  );
}

export function SurfaceZoomToggle() {
  return (
    <FlagToggle
      setting={surfaceZoomSetting}
      id="surface-zoom"
      label={t('canvas.camera.surfaceZoom')}
      hint={t('canvas.camera.surfaceZoomHint')}
    />
  );
}

export function HoverOutlineToggle() {
  return (
    <FlagToggle
      setting={hoverOutlineSetting}
      id="hover-outline"
      label={t('canvas.camera.hoverOutline')}
      hint={t('canvas.camera.hoverOutlineHint')}
    />
  );
}
