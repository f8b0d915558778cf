// One icon button of the tree's header: its action name, its label as tooltip and accessible
// name, and an optional active, pressed, expanded or disabled state.

export function HeaderButton(props: {
  action: string;
  label: string;
  icon: string;
  active?: boolean;
  pressed?: boolean;
  expanded?: boolean;
  disabled?: boolean;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      class={props.active ? 'tree-header-button active' : 'tree-header-button'}
      data-action={props.action}
      aria-pressed={props.pressed}
      aria-expanded={props.expanded}
      disabled={props.disabled}
      title={props.label}
      aria-label={props.label}
      onClick={() => props.onClick()}
    >
      <span class="tree-icon" data-icon={props.icon} aria-hidden="true" />
    </button>
  );
}
