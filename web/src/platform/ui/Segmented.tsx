// A row of joined buttons for a choice among a few values. It replaces a drop-down list where the
// choices are short: every value is visible at once, and nothing opens over the viewport as a
// window of its own. Each button names its setting and value in data attributes, so a view that
// shows the stored settings can be read back without knowing the labels' language.

import type { SelectOption } from './SelectRow';

export function Segmented(props: {
  /** The setting's name, written to each button's data-setting. */
  setting: string;
  label: string;
  value: string | null;
  options: readonly SelectOption[];
  disabled?: boolean;
  onChange: (v: string) => void;
}) {
  return (
    <div class="segmented" role="group" aria-label={props.label}>
      {props.options.map((o) => {
        const on = o.id === props.value;
        return (
          <button
            key={o.id}
            type="button"
            class={'segmented-button' + (on ? ' active' : '')}
            data-setting={props.setting}
            data-value={o.id}
            aria-pressed={on ? 'true' : 'false'}
            disabled={props.disabled}
            onClick={() => {
              if (!on) props.onChange(o.id);
            }}
          >
            {o.label}
          </button>
        );
      })}
    </div>
  );
}

/** A labelled row holding one segmented choice. */
export function SegmentedRow(props: Parameters<typeof Segmented>[0] & { rowClass: string }) {
  const { rowClass, ...rest } = props;
  return (
    <div class={rowClass}>
      <span>{props.label}</span>
      <Segmented {...rest} />
    </div>
  );
}
