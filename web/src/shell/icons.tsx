// The few line icons the shell draws itself, on a 24 px grid in the current text colour, and the
// frame the bars' and the rails' icons are drawn in.

import type { ComponentChildren } from 'preact';

/** A line drawing's frame: `size` px square, strokes `weight` wide in the text colour. */
export function LineIcon(props: {
  class: string;
  size: number;
  weight: number;
  id?: string;
  children: ComponentChildren;
}) {
  return (
    <svg
      class={props.class}
      data-icon={props.id}
      width={props.size}
      height={props.size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width={props.weight}
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
    >
      {props.children}
    </svg>
  );
}

export function CloseIcon() {
  return (
    <svg class="icon" width="16" height="16" viewBox="0 0 24 24" aria-hidden="true">
      <path
        d="M6 6l12 12M18 6L6 18"
        stroke="currentColor"
        stroke-width="2"
        stroke-linecap="round"
      />
    </svg>
  );
}
