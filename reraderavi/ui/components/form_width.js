.pragma library

// Width of a password field on the application-password pages: the content's
// width less 32 px on each side, never below the field's minimum, itself at
// least 160 px. The field stands 32 px from the content's left edge.

const side_margin = 32
const smallest_field = 160

function centered_form_width(content_width, field_minimum) {
    return Math.max(content_width - 2 * side_margin, Math.max(smallest_field, field_minimum))
}
