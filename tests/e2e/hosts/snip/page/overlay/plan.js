// Replaced by each test: what this overlay page does after it has painted its frozen display.
window.SNIP_PLAN = {};
