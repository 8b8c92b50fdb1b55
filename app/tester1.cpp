// filled in by TForm1
