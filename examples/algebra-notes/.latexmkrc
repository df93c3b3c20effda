# A hidden file: korvane leaves it out of the package.
$pdf_mode = 1;
