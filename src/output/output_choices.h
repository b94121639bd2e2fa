#pragma once

// How the outputs behave where the end-to-end tests need them to differ, chosen once at start by the application
// (src/app picks the test mode's variants from the test hooks). The defaults are the product's.
namespace varnel {

struct OutputChoices {
  // A print request is told to the test report instead of showing the print dialog.
  bool print_to_report = false;
};

// Replaces the choices. At start, before the first output (and by tests). Any thread.
void set_output_choices(OutputChoices choices);
// A copy of the current choices (the defaults until set). Any thread.
OutputChoices output_choices();

}  // namespace varnel
