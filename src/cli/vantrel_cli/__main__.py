from vantrel_cli.program import run_program

run_program()
